/*
 * Checks rulesetFiles, which reads the rule-providers mapping of a template and returns the last
 * path element of each provider, sorted and without repeats. Cleaned built-in templates must name
 * fifteen files in the full form and six in the lite form. Bad providers fail with one of three
 * kinds of message: the bad path quoted, a missing or empty rule-providers section, or a
 * parse-failure prefix.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clash/steps.h"

namespace tn::clash {
namespace {

using ::testing::ElementsAre;

const std::vector<std::string> kFull = {
    "apple.mrs",  "applications.yaml", "category-games@cn.mrs", "cncidr.mrs",  "direct.mrs",
    "google.mrs", "icloud.mrs",        "lancidr.mrs",           "private.mrs", "proxy.mrs",
    "reject.mrs", "telegramcidr.mrs",  "win-extra.mrs",         "win-spy.mrs", "win-update.mrs"};
const std::vector<std::string> kLite = {"applications.yaml", "gfw.mrs",          "private.mrs",
                                        "reject.mrs",        "telegramcidr.mrs", "tld-not-cn.mrs"};

// Cleans a built-in template with ad blocking off, so the marker lines are gone before the text is
// parsed.
std::string builtIn(const char* name) { return cleanTemplate(*templateText(name), false); }

// ---- the needed names ----

TEST(RulesetFiles, NamesTheFilesOfEachBuiltInTemplate) {
  // The ss and tls variants of each form must give the same list.
  for (const char* name : {"templates/Clash_ss_smart.yaml", "templates/Clash_tls_smart.yaml"}) {
    base::Result<std::vector<std::string>> got = rulesetFiles(builtIn(name));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, kFull) << name;
  }
  for (const char* name :
       {"templates/Clash_ss_smart_lite.yaml", "templates/Clash_tls_smart_lite.yaml"}) {
    base::Result<std::vector<std::string>> got = rulesetFiles(builtIn(name));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, kLite) << name;
  }
}

// Directory parts are dropped whether the path is absolute or relative, and a trailing slash is
// ignored, so c.yaml/ gives c.yaml. Two paths ending in a.mrs collapse to one entry. The order is
// byte order, so B.mrs comes before a.mrs. Flow and block provider bodies are both read.
TEST(RulesetFiles, TakesTheLastPathElementSortedAndOnce) {
  base::Result<std::vector<std::string>> got = rulesetFiles(
      "mode: rule\n"
      "rule-providers:\n"
      "  b: {type: file, path: ./ruleset/b.mrs}\n"
      "  a: {path: \"/abs/elsewhere/a.mrs\", behavior: domain}\n"
      "  a2: {path: ./other/a.mrs}\n"
      "  c: {path: 'c.yaml/'}\n"
      "  d:\n    path: ruleset/B.mrs\n"
      "rules: [MATCH,DIRECT]\n");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_THAT(*got, ElementsAre("B.mrs", "a.mrs", "b.mrs", "c.yaml"));
}

// Paths are refused, with the path quoted, when they end in a slash, ., or .., are empty or
// missing, are the bare name ruleset, are the root, or hold a NUL, which is quoted as \x00. A
// missing, empty or null section has its own message, and wrong shapes or broken YAML share a
// prefix.
TEST(RulesetFiles, RefusesBadProvidersWithTheirMessages) {
  struct Case {
    const char* text;
    const char* want;  // whole message, or a prefix ending in ": "
  };
  const Case kCases[] = {
      {"rule-providers:\n  a: {path: ./ruleset/}\n", "rule-providers 路径非法: \"./ruleset/\""},
      {"rule-providers:\n  a: {path: ./ruleset/.}\n", "rule-providers 路径非法: \"./ruleset/.\""},
      {"rule-providers:\n  a: {path: ''}\n", "rule-providers 路径非法: \"\""},
      {"rule-providers:\n  a: {type: file}\n", "rule-providers 路径非法: \"\""},
      {"rule-providers:\n  a:\n", "rule-providers 路径非法: \"\""},
      {"rule-providers:\n  a: {path: ruleset}\n", "rule-providers 路径非法: \"ruleset\""},
      {"rule-providers:\n  a: {path: ./ruleset/..}\n", "rule-providers 路径非法: \"./ruleset/..\""},
      {"rule-providers:\n  a: {path: /}\n", "rule-providers 路径非法: \"/\""},
      {"rule-providers:\n  a: {path: \"x/a\\0b\"}\n", "rule-providers 路径非法: \"x/a\\x00b\""},
      {"rule-providers: {}\n", "模板没有 rule-providers"},
      {"rule-providers:\n", "模板没有 rule-providers"},
      {"mode: rule\n", "模板没有 rule-providers"},
      {"", "模板没有 rule-providers"},
      {"rule-providers: [a, b]\n", "解析 rule-providers 失败: "},
      {"rule-providers:\n  a: just-a-path\n", "解析 rule-providers 失败: "},
      {"rule-providers:\n  a: {path: [x]}\n", "解析 rule-providers 失败: "},
      {"- a\n", "解析 rule-providers 失败: "},
      {"rule-providers: {a: {path: x}\n", "解析 rule-providers 失败: "},
      {"rules:\n{Clash-rule}\n- MATCH,DIRECT\n", "解析 rule-providers 失败: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    base::Result<std::vector<std::string>> got = rulesetFiles(c.text);
    ASSERT_FALSE(got.has_value());
    const std::string want = c.want;
    // A want that ends in a space is a prefix checked with rfind at position 0, since the parser's
    // detail after it is not pinned.
    if (want.back() == ' ') {
      EXPECT_EQ(got.error().Text().rfind(want, 0), 0u) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), want);
    }
  }
}

}  // namespace
}  // namespace tn::clash
