#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "clash/template.h"
#include "tempdir.h"

namespace tn::clash {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::vector<std::string> kFull = {
    "apple.mrs",  "applications.yaml", "category-games@cn.mrs", "cncidr.mrs",  "direct.mrs",
    "google.mrs", "icloud.mrs",        "lancidr.mrs",           "private.mrs", "proxy.mrs",
    "reject.mrs", "telegramcidr.mrs",  "win-extra.mrs",         "win-spy.mrs", "win-update.mrs"};
const std::vector<std::string> kLite = {"applications.yaml", "gfw.mrs",          "private.mrs",
                                        "reject.mrs",        "telegramcidr.mrs", "tld-not-cn.mrs"};

const char kNotFound[] =
    "未找到 ruleset（需要 {} 个规则文件）；请把 ruleset 放在 exe 同目录，或用 --ruleset-dir 指定";

std::string notFound(int n) {
  std::string s = kNotFound;
  return s.replace(s.find("{}"), 2, std::to_string(n));
}

std::string builtIn(const char* name) { return cleanTemplate(*templateText(name), false); }

void fill(const fs::path& dir, const std::vector<std::string>& names, const std::string& tag = "") {
  for (const std::string& n : names) testing::WriteFile(dir / n, tag + n);
}

// ---- the needed names ----

TEST(RulesetFiles, NamesTheFilesOfEachBuiltInTemplate) {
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

TEST(RulesetFiles, RefusesBadProvidersWithTheDocumentedMessages) {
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
    if (want.back() == ' ') {
      EXPECT_EQ(got.error().Text().rfind(want, 0), 0u) << got.error().Text();
    } else {
      EXPECT_EQ(got.error().Text(), want);
    }
  }
}

// ---- the search ----

// A fake machine: the program in <root>/app/bin, the working folder <root>/work and the
// per-user data folders under <root>; the search list start-up makes of them.
struct Machine {
  testing::TempDir root;
  fs::path exeDir() const { return root.path() / "app" / "bin"; }
  std::vector<std::string> places(bool withAppData = true) const {
    return {(exeDir() / "ruleset").string(), (root.path() / "app" / "ruleset").string(),
            (root.path() / "work" / "ruleset").string(),
            (root.path() / (withAppData ? "appdata" : "share") / "Tarnhaven" / "ruleset").string()};
  }
};

// The rule-set copy as the export step does it: plan, stage, commit.
base::Status copyRuleset(std::string_view templateText, const std::string& rulesetDir,
                         const std::string& outputDir, const std::vector<std::string>& search) {
  base::Result<RulesetPlan> plan = planRuleset(templateText, rulesetDir, outputDir, search);
  if (!plan) return std::unexpected(plan.error());
  base::Result<StagedRuleset> staged = StageRuleset(*plan);
  if (!staged) return std::unexpected(staged.error());
  return staged->Commit();
}

TEST(FindRulesetDir, TakesTheFirstCompleteCandidate) {
  struct Case {
    const char* label;
    std::vector<std::string> complete;    // folders (below root) holding every name
    std::vector<std::string> incomplete;  // folders lacking "proxy.mrs"
    bool withAppData;
    std::string want;  // below root; empty: not found
  };
  const Case kCases[] = {
      {"exe folder wins over the working folder",
       {"app/bin/ruleset", "work/ruleset"},
       {},
       true,
       "app/bin/ruleset"},
      {"beside the program's folder",
       {"app/ruleset", "work/ruleset"},
       {"app/bin/ruleset"},
       true,
       "app/ruleset"},
      {"working folder",
       {"work/ruleset", "appdata/Tarnhaven/ruleset"},
       {"app/ruleset"},
       true,
       "work/ruleset"},
      {"LOCALAPPDATA",
       {"appdata/Tarnhaven/ruleset", "share/Tarnhaven/ruleset"},
       {"app/bin/ruleset", "work/ruleset"},
       true,
       "appdata/Tarnhaven/ruleset"},
      {"the data folder when LOCALAPPDATA is unset",
       {"share/Tarnhaven/ruleset"},
       {},
       false,
       "share/Tarnhaven/ruleset"},
      {"only incomplete folders", {}, {"app/bin/ruleset", "work/ruleset"}, true, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Machine m;
    for (const std::string& d : c.complete) fill(m.root.path() / d, kFull);
    for (const std::string& d : c.incomplete) {
      std::vector<std::string> some = kFull;
      std::erase(some, "proxy.mrs");
      fill(m.root.path() / d, some);
    }
    base::Result<fs::path> got = findRulesetDir("", kFull, m.places(c.withAppData));
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), notFound(15));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, m.root.path() / c.want);
    }
  }
}

TEST(FindRulesetDir, AChosenFolderIsTheOnlyCandidate) {
  Machine m;
  fill(m.exeDir() / "ruleset", kFull);
  std::vector<std::string> some = kLite;
  std::erase(some, "gfw.mrs");
  fill(m.root.path() / "mine", some);
  const std::string chosen = (m.root.path() / "mine").string() + "/";
  base::Result<fs::path> got = findRulesetDir(chosen, kLite, m.places());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "ruleset 目录缺少文件: " + chosen);

  fill(m.root.path() / "mine", {"gfw.mrs"});
  got = findRulesetDir(chosen, kLite, m.places());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->string(), chosen);  // unchanged, as written
}

TEST(FindRulesetDir, CountsOnlyEntriesThatAreNoFolders) {
  Machine m;
  std::vector<std::string> some = kLite;
  std::erase(some, "reject.mrs");
  fill(m.exeDir() / "ruleset", some);
  fs::create_directories(m.exeDir() / "ruleset" / "reject.mrs");
  fill(m.root.path() / "real", {"target"});
  fill(m.root.path() / "work" / "ruleset", some);
  fs::create_symlink(m.root.path() / "real" / "target",
                     m.root.path() / "work" / "ruleset" / "reject.mrs");

  EXPECT_FALSE(hasRulesetFiles(m.exeDir() / "ruleset", kLite));
  EXPECT_TRUE(hasRulesetFiles(m.root.path() / "work" / "ruleset", kLite));  // link followed
  EXPECT_TRUE(hasRulesetFiles(m.root.path() / "nowhere", {}));
  base::Result<fs::path> got = findRulesetDir("", kLite, m.places());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, m.root.path() / "work" / "ruleset");

  fs::remove(m.root.path() / "real" / "target");  // now a dangling link
  got = findRulesetDir("", kLite, m.places());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), notFound(6));
}

TEST(FindRulesetDir, SkipsEmptyPlacesAndFailsWithoutAny) {
  testing::TempDir root;
  fill(root.path() / "ruleset", kLite);
  EXPECT_FALSE(findRulesetDir("", kLite, {}).has_value());
  base::Result<fs::path> got = findRulesetDir("", kLite, {"", (root.path() / "ruleset").string()});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, root.path() / "ruleset");
}

// ---- the copy ----

const std::string kFullTemplate = builtIn("templates/Clash_ss_smart.yaml");
const std::string kLiteTemplate = builtIn("templates/Clash_ss_smart_lite.yaml");

TEST(CopyRuleset, CopiesEveryNeededFileAndOverwritesOldOnes) {
  Machine m;
  const fs::path src = m.exeDir() / "ruleset";
  fill(src, kFull, "new ");
  fill(src, {"unrelated.mrs"});
  const fs::path out = m.root.path() / "out";
  fill(out / "ruleset", {"apple.mrs", "mine.txt"}, "old ");

  ::umask(022);
  ASSERT_TRUE(copyRuleset(kFullTemplate, "", out.string(), m.places()).has_value());
  std::vector<std::string> want = kFull;
  want.push_back("mine.txt");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::ListDir(out / "ruleset"), want);  // no temporary file left
  for (const std::string& n : kFull) {
    EXPECT_EQ(testing::ReadFile(out / "ruleset" / n), "new " + n);
    EXPECT_EQ(fs::status(out / "ruleset" / n).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read)
        << n;
  }
  EXPECT_EQ(testing::ReadFile(out / "ruleset" / "mine.txt"), "old mine.txt");

  // A fresh output folder gets its ruleset folder with 0755.
  fill(src, kLite, "new ");
  const fs::path fresh = m.root.path() / "a" / "b";
  ASSERT_TRUE(copyRuleset(kLiteTemplate, src.string(), fresh.string(), m.places()).has_value());
  EXPECT_EQ(testing::ListDir(fresh / "ruleset"), kLite);
  EXPECT_EQ(fs::status(fresh / "ruleset").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
}

TEST(CopyRuleset, SameFolderCopiesNothing) {
  Machine m;
  const fs::path src = m.exeDir() / "ruleset";
  fill(src, kFull);
  struct stat before {};
  ASSERT_EQ(::stat((src / "apple.mrs").c_str(), &before), 0);
  for (const std::string& outDir : {m.exeDir().string(), m.exeDir().string() + "/.",
                                    (m.root.path() / "app" / "x" / ".." / "bin").string()}) {
    SCOPED_TRACE(outDir);
    ASSERT_TRUE(copyRuleset(kFullTemplate, "", outDir, m.places()).has_value());
    struct stat after {};
    ASSERT_EQ(::stat((src / "apple.mrs").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
    EXPECT_EQ(testing::ListDir(src), kFull);
  }
  // The chosen folder written with a trailing separator is the same folder too.
  ASSERT_TRUE(
      copyRuleset(kFullTemplate, src.string() + "/", m.exeDir().string(), m.places()).has_value());
  struct stat after {};
  ASSERT_EQ(::stat((src / "apple.mrs").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(CopyRuleset, StopsAtTheFirstFileInSortedOrder) {
  Machine m;
  const fs::path src = m.root.path() / "src";
  std::vector<std::string> rest = kFull;
  std::erase(rest, "apple.mrs");
  fill(src, rest);
  // A FIFO passes the search (it is no folder) but must neither be read nor hang the copy.
  ASSERT_EQ(::mkfifo((src / "apple.mrs").c_str(), 0644), 0);
  const fs::path out = m.root.path() / "out";
  base::Status s = copyRuleset(kFullTemplate, src.string(), out.string(), m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text().rfind("读取规则文件 apple.mrs 失败: ", 0), 0u) << s.error().Text();
  EXPECT_TRUE(testing::ListDir(out / "ruleset").empty());
}

TEST(CopyRuleset, AFileThatCannotBeReplacedStopsTheCopyBeforeAnyRename) {
  Machine m;
  const fs::path src = m.root.path() / "src";
  fill(src, kFull, "new ");
  const fs::path out = m.root.path() / "out";
  fill(out / "ruleset", {"apple.mrs"}, "old ");
  fs::create_directories(out / "ruleset" / "direct.mrs");
  fill(out / "ruleset" / "direct.mrs", {"keep"});
  base::Status s = copyRuleset(kFullTemplate, src.string(), out.string(), m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text().rfind("写入规则文件 direct.mrs 失败: ", 0), 0u) << s.error().Text();
  EXPECT_THAT(testing::ListDir(out / "ruleset"), ElementsAre("apple.mrs", "direct.mrs"));
  EXPECT_EQ(testing::ReadFile(out / "ruleset" / "apple.mrs"), "old apple.mrs");
  EXPECT_THAT(testing::ListDir(out / "ruleset" / "direct.mrs"), ElementsAre("keep"));
}

TEST(StageRuleset, WritesOnlyChangedFilesAndNothingUntilCommit) {
  Machine m;
  const fs::path src = m.root.path() / "src";
  fill(src, kLite, "new ");
  const fs::path dst = m.root.path() / "out" / "ruleset";
  fill(dst, {"gfw.mrs"}, "new ");       // already the same bytes
  fill(dst, {"private.mrs"}, "old ");   // to be replaced
  struct stat same {};
  ASSERT_EQ(::stat((dst / "gfw.mrs").c_str(), &same), 0);
  // A temporary of a killed run, and one of a run that may still be writing.
  testing::WriteFile(dst / ".reject.mrs.abcdefghij.tmp", "stale");
  testing::WriteFile(dst / ".reject.mrs.0123456789.tmp", "fresh");
  const fs::path stale = dst / ".reject.mrs.abcdefghij.tmp";
  fs::last_write_time(stale, fs::last_write_time(stale) - std::chrono::minutes(11));

  base::Result<RulesetPlan> plan =
      planRuleset(kLiteTemplate, src.string(), (m.root.path() / "out").string(), {});
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  {
    base::Result<StagedRuleset> dropped = StageRuleset(*plan);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().Text();
    EXPECT_EQ(testing::ReadFile(dst / "private.mrs"), "old private.mrs");
  }
  EXPECT_THAT(testing::ListDir(dst),
              ElementsAre(".reject.mrs.0123456789.tmp", "gfw.mrs", "private.mrs"));

  base::Result<StagedRuleset> staged = StageRuleset(*plan);
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(staged->Commit().has_value());
  EXPECT_EQ(staged->Count(), 6u);
  EXPECT_EQ(staged->Destination(), dst);
  for (const std::string& n : kLite) EXPECT_EQ(testing::ReadFile(dst / n), "new " + n);
  struct stat after {};
  ASSERT_EQ(::stat((dst / "gfw.mrs").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, same.st_ino);  // identical content is not rewritten
  EXPECT_EQ(after.st_mtim.tv_nsec, same.st_mtim.tv_nsec);
}

TEST(CopyRuleset, ReportsTheSearchBeforeTheOutputFolder) {
  Machine m;
  base::Status s = copyRuleset(kLiteTemplate, "", "", m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), notFound(6));

  fill(m.exeDir() / "ruleset", kLite);
  s = copyRuleset(kLiteTemplate, "", "", m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "输出目录为空");

  testing::WriteFile(m.root.path() / "file", "x");
  s = copyRuleset(kLiteTemplate, "", (m.root.path() / "file").string(), m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text().rfind("创建 ruleset 目录失败: ", 0), 0u) << s.error().Text();

  s = copyRuleset("rules: [MATCH,DIRECT]\n", "", m.root.path().string(), m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "模板没有 rule-providers");
}

}  // namespace
}  // namespace tn::clash
