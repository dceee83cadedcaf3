#include "base/viewmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tn::base {
namespace {

// Grows far past its room (the index is rebuilt many times), with the empty key and keys
// that differ in one byte: every key keeps its value, nothing else is found.
TEST(ViewMap, KeepsEveryKeyThroughGrowth) {
  std::vector<std::string> keys{""};
  for (int i = 0; i < 40000; ++i) keys.push_back("节点 " + std::to_string(i));
  ViewMap<int> map(100);
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int>(i) + 1;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const int* v = map.Find(keys[i]);
    ASSERT_NE(v, nullptr) << keys[i];
    EXPECT_EQ(*v, static_cast<int>(i) + 1);
  }
  EXPECT_EQ(map[keys[7]], 8);  // present: not added again
  for (const char* absent : {"节点 40000", "节点", "节点 1 ", " "}) EXPECT_FALSE(map.contains(absent));
  std::size_t seen = 0;
  long long sum = 0;
  map.ForEach([&](std::string_view, int v) { ++seen, sum += v; });
  EXPECT_EQ(seen, keys.size());
  EXPECT_EQ(sum, static_cast<long long>(keys.size()) * (keys.size() + 1) / 2);
}

TEST(ViewMap, ReservedRoomKeepsReferences) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(std::to_string(i));
  ViewMap<int> map(keys.size());
  int& first = map[keys[0]];
  for (const std::string& k : keys) map[k] = 1;
  first = 42;
  EXPECT_EQ(*map.Find("0"), 42);
}

}  // namespace
}  // namespace tn::base
