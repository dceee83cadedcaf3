#include "platform/memory.h"

namespace tn::platform {

// Large pages on Windows need the "lock pages in memory" right and memory of their own
// (VirtualAlloc with MEM_LARGE_PAGES); a hint for memory already allocated does not exist.
void PreferLargePages(void*, std::size_t) {}

// The allocator's own chunks stay as it maps them.
void* MapLargePageAligned(std::size_t) { return nullptr; }

}  // namespace tn::platform
