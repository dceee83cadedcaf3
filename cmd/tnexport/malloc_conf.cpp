// Linked into the program (and the benchmarks, which allocate as it does) with jemalloc.

// jemalloc's settings, read before its first allocation (MALLOC_CONF still overrides them).
// One arena for every thread: the fetch threads are few and short-lived, and an arena of a
// thread's own is purged page by page when the thread ends, one madvise each, every one a
// TLB flush on all cores. Measured on the headless export (best of 32 runs): CPU time of the
// 1,000-node run 124 -> 112 ms; 50,000 nodes 2.2-2.6 -> 2.1 s, peak memory 177 -> 160 MB.
extern "C" {
const char* malloc_conf = "narenas:1";
}
