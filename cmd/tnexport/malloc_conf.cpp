// Linked into the program (and the benchmarks, which allocate as it does) with jemalloc.

// jemalloc's settings, read before its first allocation (MALLOC_CONF still overrides them).
// One arena for every thread: the fetch threads are few and short-lived, and an arena of a
// thread's own is purged page by page when the thread ends, one madvise each, every one a
// TLB flush on all cores. Measured on the headless export (best of 32 runs): CPU time of the
// 1,000-node run 124 -> 112 ms; 50,000 nodes 2.2-2.6 -> 2.1 s, peak memory 177 -> 160 MB.
//
// Freed pages go back to the system after 300 ms instead of jemalloc's ten seconds: a big
// export frees the fetched answers and the node records while it builds and checks the
// output, and a short-lived program otherwise keeps all of them resident to its end. Measured
// on the 50,000-node export (runs interleaved): peak memory 122-126 -> about 105 MB, wall time
// a few per cent more.
extern "C" {
const char* malloc_conf = "narenas:1,dirty_decay_ms:300";
}
