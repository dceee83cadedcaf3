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
// Freed pages go back to the system after a second instead of jemalloc's ten seconds, and
// the export gives back what the fetch leaves behind at once (platform::ReturnFreeMemory):
// on this kind of machine each fault costs tens of microseconds, and pages given back by
// time while the export runs were faulted in again by the next phase. Measured on the
// 50,000-node export (14 runs in turn against 50 ms and no call, medians): wall 0.42 -> 0.38
// s, CPU 0.65 -> 0.57 s, page faults 9,700 -> 6,300, peak memory 110 -> 100 MB (the build's node
// list is now freed for real as well). Never giving pages back by time is no faster and
// peaks at 109 MB; a long-running terminal session should not keep a big export's memory.

extern "C" {
const char* malloc_conf = "narenas:1,dirty_decay_ms:1000,thp:always,metadata_thp:always";
}
