// Linked into the program (and the benchmarks, which allocate as it does) with jemalloc.

// jemalloc's settings, read before its first allocation (MALLOC_CONF still overrides them).
// One arena for every thread: the fetch threads are few and short-lived, and an arena of a
// thread's own is purged page by page when the thread ends, one madvise each, every one a
// TLB flush on all cores.
//
// Transparent huge pages for jemalloc's memory and its own records, where the system allows
// them (transparent_hugepage "madvise" or "always"): otherwise much of the export's time goes
// to faulting in fresh 4 KiB pages, each fault a trip through the hypervisor on a virtual
// machine.
//
// Freed pages go back to the system after a second instead of jemalloc's ten seconds: pages
// given back by time while the export runs were faulted in again by the next phase. They do
// go back by time, so that a long-running terminal session does not keep a big export's
// memory. Nothing is given back before its time either: what the fetch's answers took is
// where the build and the check put their records.

extern "C" {
const char* malloc_conf = "narenas:1,dirty_decay_ms:1000,thp:always,metadata_thp:always";
}

// jemalloc takes memory from the system in chunks of a few MiB that start wherever mmap
// puts them, so most 2 MiB blocks inside them are cut by a chunk's edge and can never be one
// large page: they fill page by page, each page a fault. Chunks of 2 MiB and more are taken
// on 2 MiB boundaries instead (platform::MapLargePageAligned), and everything else is left to
// jemalloc's own hooks.
#include <jemalloc/jemalloc.h>

#include <cstddef>

#include "platform/memory.h"

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
extent_hooks_t* jemallocHooks = nullptr;
extent_hooks_t alignedHooks;

void* allocAligned(extent_hooks_t*, void* at, std::size_t size, std::size_t alignment,
                   bool* zero, bool* commit, unsigned arena) {
  // A chunk asked for at a given place (growing one in place) or a small one is jemalloc's,
  // as is any the system does not give on a boundary.
  if (at == nullptr && size >= kLargePage && alignment <= kLargePage) {
    if (void* chunk = tn::platform::MapLargePageAligned(size)) {
      *zero = true;  // fresh memory
      *commit = true;
      return chunk;
    }
  }
  return jemallocHooks->alloc(jemallocHooks, at, size, alignment, zero, commit, arena);
}

// Before main: the program's one arena (narenas:1) is in use from the first allocation, and
// the hooks apply to the chunks it takes from then on. Memory of 8 MiB and more comes from
// jemalloc's arena for large allocations, which is made only when first needed and keeps
// its own hooks.
[[gnu::constructor]] void alignLargeChunks() {
  std::size_t size = sizeof(jemallocHooks);
  if (mallctl("arena.0.extent_hooks", &jemallocHooks, &size, nullptr, 0) != 0 ||
      jemallocHooks == nullptr) {
    return;
  }
  alignedHooks = *jemallocHooks;
  alignedHooks.alloc = &allocAligned;
  extent_hooks_t* hooks = &alignedHooks;
  (void)mallctl("arena.0.extent_hooks", nullptr, nullptr, &hooks, sizeof(hooks));
}

}  // namespace
