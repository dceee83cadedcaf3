/*
 * Rules::Compile turns RuleText into Rules, and the tests drive its Keeps, Rename, Count and
 * Apply. Include and exclude match anywhere in a name unless anchored, and renames run in order
 * over every match. A refused pattern yields an error that leads with its source label and then
 * gives the reason. Apply filters and renames nodes by their display name and keeps the survivors
 * in order with their hosts. It reports the same counts that Count gives without changing
 * anything.
 */
#include "nodes/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/name.h"

namespace tn::nodes {
namespace {

// A compile error fails the test with its text, and default Rules come back so the caller's own
// checks still run.
Rules compiled(const RuleText& text) {
  base::Result<Rules> r = Rules::Compile(text);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : Rules();
}

TEST(Rules, IncludeAndExcludeMatchAnywhereInTheName) {
  struct Case {
    const char* include;
    const char* exclude;
    const char* name;
    bool kept;
  };
  // Matching is case-sensitive unless (?i) is given, and that flag also folds letters outside
  // ASCII. ^ and $ bind to the whole name, so "^香港" fails after the flag emoji. "." counts
  // characters, so six characters of Han and digits match ^.{6}$ although they take more bytes.
  const Case kCases[] = {
      {"", "", "任何名字", true},
      {"香港", "", "🇭🇰 香港 01", true},
      {"香港", "", "🇯🇵 日本 01", false},
      {"香港|日本", "", "🇯🇵 日本 01", true},
      {"", "香港|日本", "🇯🇵 日本 01", false},
      {"", "2x|3x", "🇺🇸 美国 02 [2x]", false},
      {"^🇭🇰", "", "🇭🇰 香港 01", true},
      {"^香港", "", "🇭🇰 香港 01", false},
      {"01$", "", "🇭🇰 香港 01", true},
      {"^01$", "", "🇭🇰 香港 01", false},
      {"hk", "", "HK 01", false},
      {"(?i)hk", "", "HK 01", true},
      {"(?i)ÄRZTE", "", "ärzte", true},
      {"^.{6}$", "", "日本东京01", true},  // characters, not bytes
      {"香港", "(?i)iplc", "香港 IPLC 01", false},
      {"香港", "(?i)iplc", "香港 BGP 01", true},
      {"\\p{Han}", "", "HK 01", false},
      {"\\d{2}", "", "香港 01", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.include) + " / " + c.exclude + " / " + c.name);
    const Rules r = compiled({.Include = c.include, .Exclude = c.exclude});
    EXPECT_EQ(r.Keeps(c.name), c.kept);
  }
}

TEST(Rules, RenamesApplyInOrderToEveryMatch) {
  struct Case {
    std::vector<RenamePair> pairs;
    const char* name;
    const char* want;
  };
  const Case kCases[] = {
      {{{"香港", "HK"}}, "🇭🇰 香港 01", "🇭🇰 HK 01"},
      {{{"(\\d+)", "#\\1"}}, "香港 01 02", "香港 #01 #02"},
      {{{"^(\\S+) (\\S+)$", "\\2 \\1"}}, "香港 01", "01 香港"},
      {{{"香港", "\\0\\0"}}, "香港", "香港香港"},
      {{{"x", "\\\\"}}, "axb", "a\\b"},
      {{{"\\s*\\[[^]]*\\]", ""}}, "美国 02 [2x]", "美国 02"},
      {{{"(?i)iplc", "专线"}, {"专线", "IPLC"}}, "香港 iplc", "香港 IPLC"},
      {{{"🇭🇰 ", ""}}, "🇭🇰 香港", "香港"},
      {{{"x*", "-"}}, "香港", "-香-港-"},  // empty matches between characters, not bytes
      {{{"日本", "JP"}}, "🇭🇰 香港 01", "🇭🇰 香港 01"},
      {{{"", "ignored"}}, "香港", "香港"},  // an empty pattern is no rule
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Rules r = compiled({.Rename = c.pairs});
    std::string name = c.name;
    // Rename returns true exactly when the name changed, so the cases whose want equals the input,
    // such as an unmatched or an empty pattern, expect false.
    EXPECT_EQ(r.Rename(name), std::string(c.name) != c.want);
    EXPECT_EQ(name, c.want);
  }
}

TEST(Rules, ARenameThatWouldGrowANameWithoutBoundLeavesItAsItWas) {
  // "x*" matches the empty string at all six character boundaries of "香港 01", and each match would
  // become 4096 "y"s. The rename is refused and the name is left untouched.
  const Rules r = compiled({.Rename = {{"x*", std::string(kMaxPatternBytes, 'y')}}});
  std::string name = "香港 01";
  EXPECT_FALSE(r.Rename(name));
  EXPECT_EQ(name, "香港 01");
}

TEST(Rules, RefusedPatternsNameTheirPlaceAndReason) {
  struct Case {
    RuleText text;
    const char* want;
  };
  // The label is IncludeFrom, ExcludeFrom or RenameFrom when set, otherwise "include", "exclude"
  // or "rename". A rename error adds the zero-based index of its pair, and limit errors state both
  // the size and the limit.
  const Case kCases[] = {
      {{.Exclude = "(香港", .ExcludeFrom = "settings.json: exclude"},
       "settings.json: exclude: 缺少 )：(香港"},
      {{.Include = "香港)", .IncludeFrom = "--include"}, "--include: 多余的 )：香港)"},
      {{.Include = "[香港"}, "include: 缺少 ]：[香港"},
      {{.Include = "\\q"}, "include: 转义无效：\\q"},
      {{.Include = "*香港"}, "include: 重复符号前缺少内容：*"},
      {{.Include = "a{1001}"}, "include: 重复次数无效：{1001}"},
      {{.Include = "(?<=x)y"}, "include: 不支持的 (? 语法：(?<"},
      {{.Include = "[z-a]"}, "include: 字符范围无效：z-a"},
      {{.Include = "x\\"}, "include: 末尾的 \\ 后缺少字符"},
      {{.Include = "\xff"}, "include: 不是有效的 UTF-8"},
      {{.Include = std::string(kMaxPatternBytes + 1, 'a')},
       "include: 表达式长 4097 字节，超过上限 4096"},
      {{.Include = "\\pL{1000}"}, "include: 表达式过大，超出内存上限"},
      {{.Rename = {{"ok", "x"}, {"(a", "b"}}, .RenameFrom = "settings.json: rename"},
       "settings.json: rename[1]: 缺少 )：(a"},
      {{.Rename = {{"(a)", "\\2"}}, .RenameFrom = "--rename"},
       "--rename[0]: 替换文本用到 \\2，但表达式只有 1 个分组"},
      {{.Rename = {{"a", "\\x"}}}, "rename[0]: 替换文本里 \\ 后只能是数字 0–9 或 \\：\\x"},
      {{.Rename = {{"a", "b\\"}}}, "rename[0]: 替换文本末尾的 \\ 后缺少数字或 \\"},
      {{.Rename = std::vector<RenamePair>(kMaxRenames + 1, {"a", "b"})},
       "rename: 改名规则有 101 条，超过上限 100"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    base::Result<Rules> r = Rules::Compile(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // kMaxRenames pairs and a pattern of exactly kMaxPatternBytes bytes still compile, so both
  // limits are inclusive.
  EXPECT_TRUE(Rules::Compile({.Rename = std::vector<RenamePair>(kMaxRenames, {"a", "b"})}));
  EXPECT_TRUE(Rules::Compile({.Include = std::string(kMaxPatternBytes, 'a')}));
}

model::Node node(std::string alias, std::string host) {
  model::Node n;
  n.Type = "ss";
  n.Alias = std::move(alias);
  n.Host = std::move(host);
  n.Port = 443;
  n.Password = "pw";
  n.Cipher = "aes-256-gcm";
  return n;
}

TEST(Rules, ApplyFiltersAndRenamesTheNodesByTheirExportedName) {
  // The alias-less node "d" takes its name from Location and Group, which the second rename
  // expects to read "香港 04".
  std::vector<model::Node> nodes = {
      node("🇭🇰 香港 01", "a"),   node("🇭🇰 香港 02 [2x]", "b"),
      node("🇯🇵 日本 01", "c"),   node("", "d"),  // named "d:443"
      node("🇭🇰  香港\t03", "e"),  // cleaned to "🇭🇰 香港 03" before the rules see it
  };
  nodes[3].Location = "香港";
  nodes[3].Group = "04";
  const Rules r = compiled({.Include = "香港",
                            .Exclude = "\\[2x\\]",
                            .Rename = {{"🇭🇰 香港 (\\d+)", "HK-\\1"}, {"^香港 04$", "HK-04"}}});
  const RuleCounts counted = r.Count(nodes);
  const RuleCounts applied = r.Apply(nodes);
  // Seen is 5. Included is 4, because the Japan node lacks "香港". Kept is 3 after "[2x]" is
  // excluded. Excluded() is Seen minus Kept, 2, so it also covers the node that was never
  // included.
  EXPECT_EQ(applied, (RuleCounts{.Seen = 5, .Included = 4, .Kept = 3, .Renamed = 3}));
  EXPECT_EQ(counted, applied);
  EXPECT_EQ(applied.Excluded(), 2);
  std::vector<std::string> names, hosts;
  for (const model::Node& n : nodes) {
    names.push_back(DisplayName(n));
    hosts.push_back(n.Host);
  }
  EXPECT_THAT(names, testing::ElementsAre("HK-01", "HK-04", "HK-03"));
  EXPECT_THAT(hosts, testing::ElementsAre("a", "d", "e"));
}

TEST(Rules, NoRulesKeepEveryNodeUntouched) {
  std::vector<model::Node> nodes = {node("a", "a"), node("b", "b")};
  const std::vector<model::Node> before = nodes;
  // An empty pattern makes no rule, so these rules are Empty, and Apply counts every node as seen,
  // included and kept while changing none.
  const Rules r = compiled({.Include = "", .Exclude = "", .Rename = {{"", "x"}}});
  EXPECT_TRUE(r.Empty());
  EXPECT_EQ(r.Apply(nodes), (RuleCounts{.Seen = 2, .Included = 2, .Kept = 2, .Renamed = 0}));
  EXPECT_EQ(nodes, before);
}

}  // namespace
}  // namespace tn::nodes
