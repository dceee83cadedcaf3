#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tn::platform {
namespace {

// The "VmFlags" line of the mapping that holds `address`, from /proc/self/smaps.
std::string vmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

bool hasFlag(const std::string& flags, const std::string& flag) {
  std::istringstream words(flags);
  std::string w;
  while (words >> w) {
    if (w == flag) return true;
  }
  return false;
}

TEST(PreferLargePages, MarksOnlyTheWholeBlocksAndKeepsTheContents) {
  constexpr std::size_t kBlock = std::size_t{2} << 20;
  constexpr std::size_t kSize = 4 * kBlock;
  void* mem = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* const base = static_cast<char*>(mem);
  std::memset(base, 'x', kSize);
  base[kSize - 1] = 'z';

  // From one byte in: the block the buffer starts in is not whole, nor the one it ends in.
  PreferLargePages(base + 1, kSize - 2);
  PreferLargePages(nullptr, kSize);
  PreferLargePages(base, kBlock - 1);  // holds no whole block

  EXPECT_EQ(base[0], 'x');
  EXPECT_EQ(base[kSize / 2], 'x');
  EXPECT_EQ(base[kSize - 1], 'z');
  if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    const auto start = reinterpret_cast<std::uintptr_t>(base) + 1;
    const auto first = reinterpret_cast<char*>((start + kBlock - 1) & ~(kBlock - 1));
    EXPECT_TRUE(hasFlag(vmFlagsAt(first), "hg")) << vmFlagsAt(first);
    EXPECT_TRUE(hasFlag(vmFlagsAt(first + kBlock), "hg"));
    EXPECT_FALSE(hasFlag(vmFlagsAt(base), "hg")) << vmFlagsAt(base);
    EXPECT_FALSE(hasFlag(vmFlagsAt(base + kSize - 1), "hg"));
  }
  ::munmap(mem, kSize);
}

// An allocator's chunk: on a block boundary, zero-filled, writable to its last byte, and the
// room mapped beyond it given back (the room before it is given back too, but the mapping
// below may be another's).
TEST(MapLargePageAligned, GivesAZeroedChunkOnABlockBoundary) {
  constexpr std::size_t kBlock = std::size_t{2} << 20;
  for (const std::size_t size : {kBlock, kBlock * 5 / 2}) {
    char* const chunk = static_cast<char*>(MapLargePageAligned(size));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(chunk) % kBlock, 0u);
    EXPECT_EQ(chunk[0], 0);
    EXPECT_EQ(chunk[size - 1], 0);
    chunk[size - 1] = 'z';
    EXPECT_NE(vmFlagsAt(chunk + size - 1), "");
    EXPECT_EQ(vmFlagsAt(chunk + size), "") << "room after the chunk is still mapped";
    ASSERT_EQ(::munmap(chunk, size), 0);
  }
  EXPECT_EQ(MapLargePageAligned(0), nullptr);
}

}  // namespace
}  // namespace tn::platform
