#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace tn::platform {

void PreferLargePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kBlock = std::uintptr_t{2} << 20;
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

}  // namespace tn::platform
