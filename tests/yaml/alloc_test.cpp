// The allocation functions that libyaml's archive calls instead of malloc, realloc, free and
// strdup. Built into this test in every configuration (libyaml itself uses them only where
// it is linked from its archive).
#include "yaml/alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

TEST(YamlAlloc, BlocksOfEverySizeHoldTheirBytes) {
  std::vector<std::pair<char*, std::size_t>> blocks;
  for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 100, 511, 512, 513, 4096, 100000}) {
    for (int copy = 0; copy < 3; ++copy) {
      auto* p = static_cast<char*>(tn_yaml_malloc(size));
      ASSERT_NE(p, nullptr) << size;
      EXPECT_TRUE(aligned(p)) << size;
      std::memset(p, static_cast<int>(blocks.size() & 0x7F), size);
      blocks.emplace_back(p, size);
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto [p, size] = blocks[i];
    EXPECT_TRUE(std::all_of(p, p + size, [&](char c) { return c == static_cast<char>(i & 0x7F); }))
        << "block " << i << " of " << size << " bytes was overwritten";
  }
  for (const auto& [p, size] : blocks) tn_yaml_free(p);
  tn_yaml_free(nullptr);
}

TEST(YamlAlloc, ReallocKeepsTheTextAcrossSizes) {
  // As libyaml grows a string: double it and fill the new half, up past the largest block
  // kept on the lists and back down.
  std::string want = "0123456789abcdef";
  auto* p = static_cast<char*>(tn_yaml_realloc(nullptr, want.size()));
  std::memcpy(p, want.data(), want.size());
  while (want.size() < 8192) {
    const std::size_t grown = want.size() * 2;
    p = static_cast<char*>(tn_yaml_realloc(p, grown));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(aligned(p));
    ASSERT_EQ(std::string(p, want.size()), want) << "grown to " << grown;
    for (std::size_t i = want.size(); i < grown; ++i)
      want.push_back(static_cast<char>('a' + i % 26));
    std::memcpy(p, want.data(), grown);
  }
  for (std::size_t size : {100, 16, 1}) {
    p = static_cast<char*>(tn_yaml_realloc(p, size));
    ASSERT_EQ(std::string(p, size), want.substr(0, size));
  }
  tn_yaml_free(p);

  char* copy = tn_yaml_strdup("键: 值");
  EXPECT_STREQ(copy, "键: 值");
  tn_yaml_free(copy);
  EXPECT_EQ(tn_yaml_strdup(nullptr), nullptr);
}

// A parser is made on one thread and read on another, and its lane ends with the read: the
// blocks freed there must be taken again, not lost with the thread, or every export would
// keep a little more memory.
TEST(YamlAlloc, BlocksFreedOnAnEndedThreadAreTakenAgain) {
  constexpr int kBlocks = 2000;
  std::vector<void*> made;
  for (int i = 0; i < kBlocks; ++i) made.push_back(tn_yaml_malloc(48));
  std::thread([&] {
    for (void* p : made) tn_yaml_free(p);
  }).join();
  const std::set<void*> freed(made.begin(), made.end());
  std::size_t again = 0;
  std::thread([&] {
    std::vector<void*> taken;
    for (int i = 0; i < kBlocks; ++i) taken.push_back(tn_yaml_malloc(40));
    for (void* p : taken) again += freed.count(p);
    for (void* p : taken) tn_yaml_free(p);
  }).join();
  EXPECT_EQ(again, static_cast<std::size_t>(kBlocks));

  // Nor is the uncut rest of its slab: the next thread cuts its blocks from there.
  char* cut = nullptr;
  std::thread([&] {
    cut = static_cast<char*>(tn_yaml_malloc(16));
    tn_yaml_free(cut);
  }).join();
  char* next = nullptr;
  std::thread([&] {
    next = static_cast<char*>(tn_yaml_malloc(500));
    tn_yaml_free(next);
  }).join();
  EXPECT_TRUE(next > cut && next < cut + 64 * 1024);
}

}  // namespace
