#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace tn::platform {
namespace {

constexpr std::uintptr_t kBlock = std::uintptr_t{2} << 20;  // a large page

}  // namespace

void PreferLargePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kBlock - 1) & ~(kBlock - 1);
  const std::uintptr_t last = (begin + size) & ~(kBlock - 1);
  if (data == nullptr || last <= first) return;
  // Only a hint: a kernel without transparent huge pages answers EINVAL, and the memory
  // works as before.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void* MapLargePageAligned(std::size_t size) {
  if (size == 0 || size > SIZE_MAX - kBlock) return nullptr;
  // Room for the size at any boundary, then what lies outside it is given back.
  void* raw = ::mmap(nullptr, size + kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kBlock - 1) & ~(kBlock - 1);
  const std::uintptr_t end = begin + size + kBlock;
  if (aligned > begin) (void)::munmap(raw, aligned - begin);
  if (end > aligned + size) (void)::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* chunk = reinterpret_cast<void*>(aligned);
  PreferLargePages(chunk, size);
  return chunk;
}

}  // namespace tn::platform
