// Linked into the program (and the benchmarks, which allocate as it does) with jemalloc.

// jemalloc's settings, read before its first allocation (MALLOC_CONF still overrides them).
// One arena for every thread: the fetch threads are few and short-lived, and an arena of a
// thread's own is purged page by page when the thread ends, one madvise each, every one a
// TLB flush on all cores. Measured on the headless export (best of 32 runs): CPU time of the
// 1,000-node run 124 -> 112 ms; 50,000 nodes 2.2-2.6 -> 2.1 s, peak memory 177 -> 160 MB.
//
// Transparent huge pages for jemalloc's memory and its own records, where the system allows
// them (transparent_hugepage "madvise" or "always"): the export's time went to faulting in
// fresh 4 KiB pages, about a third of its CPU time in the kernel, each fault a trip through
// the hypervisor on a virtual machine. Measured on the 50,000-node export (ten runs each,
// interleaved, medians): wall 0.63 -> 0.48 s, CPU 0.94 -> 0.70 s; 1,000 nodes: wall 66 ->
// 63 ms, peak memory 19 -> 23 MB.
//
// Freed pages go back to the system after 50 ms instead of jemalloc's ten seconds: a big
// export frees the fetched answers and the node records while it builds and checks the
// output, and a short-lived program otherwise keeps all of them resident to its end. With
// huge pages the decay matters more, since a page half in use stays whole: 50,000 nodes,
// peak memory 108 MB (medians; 300 ms: 125 MB, 100 ms: 113 MB), no slower.
extern "C" {
const char* malloc_conf = "narenas:1,dirty_decay_ms:50,thp:always,metadata_thp:always";
}
