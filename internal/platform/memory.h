#pragma once
// Memory hints for the few big buffers of an export.

#include <cstddef>

namespace tn::platform {

/// Asks the system to back the whole 2 MiB blocks inside [data, data + size) with large
/// pages when they are first touched. Meant for a big buffer about to be filled front to
/// back: on Linux (transparent huge pages in "madvise" or "always" mode) one page fault then
/// covers 2 MiB instead of 4 KiB, and faults are most of the cost of filling fresh memory.
/// The contents stay as they are; a system that has no such hint or refuses it changes
/// nothing.
void PreferLargePages(void* data, std::size_t size);

/// Fresh zero-filled read-write memory of `size` bytes that starts on a 2 MiB boundary, with
/// PreferLargePages applied: for the chunks a memory allocator takes from the system, whose
/// 2 MiB blocks can then all be large pages. On Linux it is an anonymous mapping that munmap
/// gives back. Null when the system gives none this way (on Windows always): the caller
/// then maps its memory as it would have.
void* MapLargePageAligned(std::size_t size);

}  // namespace tn::platform
