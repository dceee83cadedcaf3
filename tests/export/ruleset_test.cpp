// The rule-set files beside an "mrs" output: the search, the staging of a whole new
// "ruleset" folder and its swap, also when a run is killed part of the way.

#include "export/ruleset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "clash/template.h"
#include "tempdir.h"

namespace tn::exporter {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const std::vector<std::string> kFull = *clash::TemplateRulesets("default", false);
const std::vector<std::string> kLite = *clash::TemplateRulesets("lite", false);

const char kNotFound[] =
    "未找到 ruleset（需要 {} 个规则文件）；请把 ruleset 放在 exe 同目录，或用 --ruleset-dir 指定";

std::string notFound(int n) {
  std::string s = kNotFound;
  return s.replace(s.find("{}"), 2, std::to_string(n));
}

// The message's first line; the second names the places searched.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

void fill(const fs::path& dir, const std::vector<std::string>& names, const std::string& tag = "") {
  for (const std::string& n : names) testing::WriteFile(dir / n, tag + n);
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
    base::Result<fs::path> got = FindRulesetDir("", kFull, m.places(c.withAppData));
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(firstLine(got.error().Text()), notFound(15));
      std::string searched;
      for (const char* d : {"app/bin/ruleset", "app/ruleset", "work/ruleset",
                            c.withAppData ? "appdata/Tarnhaven/ruleset" : "share/Tarnhaven/ruleset"}) {
        searched += (searched.empty() ? "" : ", ") + (m.root.path() / d).string();
      }
      EXPECT_EQ(got.error().Text(), notFound(15) + "\n已查找: " + searched);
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
  base::Result<fs::path> got = FindRulesetDir(chosen, kLite, m.places());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "ruleset 目录缺少文件: " + chosen);

  fill(m.root.path() / "mine", {"gfw.mrs"});
  got = FindRulesetDir(chosen, kLite, m.places());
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

  EXPECT_FALSE(HasRulesetFiles(m.exeDir() / "ruleset", kLite));
  EXPECT_TRUE(HasRulesetFiles(m.root.path() / "work" / "ruleset", kLite));  // link followed
  EXPECT_TRUE(HasRulesetFiles(m.root.path() / "nowhere", {}));
  base::Result<fs::path> got = FindRulesetDir("", kLite, m.places());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, m.root.path() / "work" / "ruleset");

  fs::remove(m.root.path() / "real" / "target");  // now a dangling link
  got = FindRulesetDir("", kLite, m.places());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(firstLine(got.error().Text()), notFound(6));
}

TEST(FindRulesetDir, SkipsEmptyPlacesAndFailsWithoutAny) {
  testing::TempDir root;
  fill(root.path() / "ruleset", kLite);
  EXPECT_FALSE(FindRulesetDir("", kLite, {}).has_value());
  base::Result<fs::path> got = FindRulesetDir("", kLite, {"", (root.path() / "ruleset").string()});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, root.path() / "ruleset");
}

// ---- the copy ----

// The rule-set copy as the export does it: plan, stage, commit, and the old folder dropped.
base::Status copyRuleset(const std::vector<std::string>& names, const std::string& rulesetDir,
                         const std::string& outputDir, const std::vector<std::string>& search) {
  base::Result<RulesetPlan> plan = PlanRuleset(names, rulesetDir, outputDir, search);
  if (!plan) return std::unexpected(plan.error());
  base::Result<StagedRuleset> staged = StageRuleset(*plan);
  if (!staged) return std::unexpected(staged.error());
  if (base::Status s = staged->Commit(); !s) return s;
  staged->DropOld();
  return {};
}

TEST(CopyRuleset, CopiesEveryNeededFileAndKeepsTheOthers) {
  Machine m;
  const fs::path src = m.exeDir() / "ruleset";
  fill(src, kFull, "new ");
  fill(src, {"unrelated.mrs"});
  const fs::path out = m.root.path() / "out";
  fill(out / "ruleset", {"apple.mrs", "mine.txt"}, "old ");
  fill(out / "ruleset" / "sub", {"deep.txt"}, "old ");
  fs::create_symlink("mine.txt", out / "ruleset" / "link");

  ::umask(022);
  ASSERT_TRUE(copyRuleset(kFull, "", out.string(), m.places()).has_value());
  std::vector<std::string> want = kFull;
  want.insert(want.end(), {"link", "mine.txt", "sub"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::ListDir(out / "ruleset"), want);
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"ruleset"});  // nothing left beside
  for (const std::string& n : kFull) {
    EXPECT_EQ(testing::ReadFile(out / "ruleset" / n), "new " + n);
    EXPECT_EQ(fs::status(out / "ruleset" / n).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read)
        << n;
  }
  EXPECT_EQ(testing::ReadFile(out / "ruleset" / "mine.txt"), "old mine.txt");
  EXPECT_EQ(testing::ReadFile(out / "ruleset" / "sub" / "deep.txt"), "old deep.txt");
  EXPECT_EQ(fs::read_symlink(out / "ruleset" / "link"), "mine.txt");

  // A fresh output folder gets its ruleset folder with 0755.
  fill(src, kLite, "new ");
  const fs::path fresh = m.root.path() / "a" / "b";
  ASSERT_TRUE(copyRuleset(kLite, src.string(), fresh.string(), m.places()).has_value());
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
    ASSERT_TRUE(copyRuleset(kFull, "", outDir, m.places()).has_value());
    struct stat after {};
    ASSERT_EQ(::stat((src / "apple.mrs").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
    EXPECT_EQ(testing::ListDir(src), kFull);
  }
  // The chosen folder written with a trailing separator is the same folder too.
  ASSERT_TRUE(copyRuleset(kFull, src.string() + "/", m.exeDir().string(), m.places()).has_value());
  struct stat after {};
  ASSERT_EQ(::stat((src / "apple.mrs").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(CopyRuleset, AFailureLeavesTheOldFolderAndNothingBeside) {
  struct Case {
    const char* label;
    const char* want;  // the message's start
    std::function<void(const fs::path& src, const fs::path& old)> make;
  };
  const Case kCases[] = {
      // A FIFO passes the search (it is no folder) but must neither be read nor hang the copy.
      {"a FIFO among the sources", "读取规则文件 apple.mrs 失败: ",
       [](const fs::path& src, const fs::path&) {
         fs::remove(src / "apple.mrs");
         ASSERT_EQ(::mkfifo((src / "apple.mrs").c_str(), 0644), 0);
       }},
      {"a folder in place of a file", "写入规则文件 direct.mrs 失败: ",
       [](const fs::path&, const fs::path& old) {
         fs::create_directories(old / "direct.mrs");
         fill(old / "direct.mrs", {"keep"});
       }},
      {"a FIFO among the old folder's other entries", "复制 ruleset 目录失败: ",
       [](const fs::path&, const fs::path& old) {
         ASSERT_EQ(::mkfifo((old / "pipe").c_str(), 0644), 0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    Machine m;
    const fs::path src = m.root.path() / "src";
    fill(src, kFull, "new ");
    const fs::path out = m.root.path() / "out";
    fill(out / "ruleset", {"apple.mrs"}, "old ");
    c.make(src, out / "ruleset");
    const std::vector<std::string> before = testing::ListDir(out / "ruleset");
    base::Status s = copyRuleset(kFull, src.string(), out.string(), m.places());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text().rfind(c.want, 0), 0u) << s.error().Text();
    EXPECT_EQ(testing::ListDir(out / "ruleset"), before);
    EXPECT_EQ(testing::ReadFile(out / "ruleset" / "apple.mrs"), "old apple.mrs");
    EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"ruleset"});
  }
}

TEST(StageRuleset, ChangesNothingUntilCommitAndNothingWhenAllIsInPlace) {
  Machine m;
  const fs::path src = m.root.path() / "src";
  fill(src, kLite, "new ");
  const fs::path out = m.root.path() / "out";
  const fs::path dst = out / "ruleset";
  fill(dst, {"gfw.mrs"}, "new ");      // already the same bytes
  fill(dst, {"private.mrs"}, "old ");  // to be replaced
  struct stat same {};
  ASSERT_EQ(::stat((dst / "gfw.mrs").c_str(), &same), 0);

  base::Result<RulesetPlan> plan = PlanRuleset(kLite, src.string(), out.string(), {});
  ASSERT_TRUE(plan.has_value()) << plan.error().Text();
  {
    base::Result<StagedRuleset> dropped = StageRuleset(*plan);
    ASSERT_TRUE(dropped.has_value()) << dropped.error().Text();
    EXPECT_EQ(testing::ReadFile(dst / "private.mrs"), "old private.mrs");
    EXPECT_EQ(testing::ListDir(out).size(), 2u);  // the new folder beside the old one
  }
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"ruleset"});
  EXPECT_THAT(testing::ListDir(dst), ElementsAre("gfw.mrs", "private.mrs"));

  base::Result<StagedRuleset> staged = StageRuleset(*plan);
  ASSERT_TRUE(staged.has_value());
  ASSERT_TRUE(staged->Commit().has_value());
  // Until DropOld the old folder is kept beside the new one.
  EXPECT_EQ(testing::ListDir(out).size(), 2u);
  staged->DropOld();
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"ruleset"});
  EXPECT_EQ(staged->Count(), 6u);
  EXPECT_EQ(staged->Destination(), dst);
  for (const std::string& n : kLite) EXPECT_EQ(testing::ReadFile(dst / n), "new " + n);
  struct stat after {};
  ASSERT_EQ(::stat((dst / "gfw.mrs").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, same.st_ino);  // identical content is not rewritten
  EXPECT_EQ(after.st_mtim.tv_nsec, same.st_mtim.tv_nsec);

  // Everything in place: no new folder at all.
  struct stat folder {};
  ASSERT_EQ(::stat(dst.c_str(), &folder), 0);
  base::Result<StagedRuleset> again = StageRuleset(*plan);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(testing::ListDir(out), std::vector<std::string>{"ruleset"});
  ASSERT_TRUE(again->Commit().has_value());
  EXPECT_EQ(again->Count(), 6u);
  struct stat still {};
  ASSERT_EQ(::stat(dst.c_str(), &still), 0);
  EXPECT_EQ(still.st_ino, folder.st_ino);
}

// What killed runs leave beside the folder: the next staging puts back an old folder that
// was renamed away without a replacement, drops old folders kept after a swap and staged
// folders of runs long gone, and leaves a staged folder that a running export may fill.
TEST(StageRuleset, FinishesWhatAKilledRunLeft) {
  Machine m;
  const fs::path src = m.root.path() / "src";
  fill(src, kLite, "new ");
  const fs::path out = m.root.path() / "out";
  const fs::path dst = out / "ruleset";
  const auto aged = [](const fs::path& p) {
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::minutes(11));
  };
  struct Case {
    const char* label;
    std::function<void()> make;
    std::vector<std::string> left;  // beside "ruleset" after the staging was dropped
    std::string gfw;                // ruleset/gfw.mrs then
  };
  const Case kCases[] = {
      {"killed between the two renames",
       [&] { fill(out / ".ruleset.abcdefghij.old", kLite, "old "); },
       {},
       "old gfw.mrs"},
      {"killed after the swap",
       [&] {
         fill(dst, kLite, "new ");
         fill(out / ".ruleset.abcdefghij.old", kLite, "old ");
         fill(out / ".ruleset.0123456789.tmp", kLite, "old ");
       },
       {".ruleset.0123456789.tmp"},
       "new gfw.mrs"},
      {"killed while staging, long ago",
       [&] {
         fill(dst, kLite, "old ");
         fill(out / ".ruleset.abcdefghij.tmp", {"gfw.mrs"}, "half ");
         aged(out / ".ruleset.abcdefghij.tmp");
       },
       {},
       "old gfw.mrs"},
      {"a staging of a run that may still be going",
       [&] {
         fill(dst, kLite, "old ");
         fill(out / ".ruleset.abcdefghij.tmp", {"gfw.mrs"}, "half ");
       },
       {".ruleset.abcdefghij.tmp"},
       "old gfw.mrs"},
      {"not ours", [&] {
         fill(dst, kLite, "old ");
         fill(out / ".ruleset.short.old", {"x"});
         fill(out / "ruleset.abcdefghij.old", {"x"});
       },
       {".ruleset.short.old", "ruleset.abcdefghij.old"},
       "old gfw.mrs"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(out);
    c.make();
    base::Result<RulesetPlan> plan = PlanRuleset(kLite, src.string(), out.string(), {});
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(StageRuleset(*plan).has_value());  // dropped uncommitted
    std::vector<std::string> want = c.left;
    want.push_back("ruleset");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testing::ListDir(out), want);
    EXPECT_EQ(testing::ReadFile(dst / "gfw.mrs"), c.gfw);
  }
}

// A run killed at any moment of the swap leaves a "ruleset" folder that is wholly the old or
// wholly the new, never some files of each. The child swaps two versions in turn for as long
// as it lives; the parent kills it at ever later moments.
TEST(StageRuleset, AKillNeverLeavesAMixedFolder) {
  Machine m;
  const fs::path out = m.root.path() / "out";
  const fs::path dst = out / "ruleset";
  for (const char* version : {"a", "b"}) fill(m.root.path() / version, kFull, version);
  fill(dst, kFull, "a");
  for (int trial = 0; trial < 40; ++trial) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int round = 0;; ++round) {
        const fs::path src = m.root.path() / (round % 2 == 0 ? "b" : "a");
        base::Result<RulesetPlan> plan = PlanRuleset(kFull, src.string(), out.string(), {});
        if (!plan) ::_exit(2);
        base::Result<StagedRuleset> staged = StageRuleset(*plan);
        base::Status committed = staged ? staged->Commit() : base::Status{};
        if (!staged || !committed) {
          std::cerr << (staged ? committed.error() : staged.error()).Text() << "\n";
          ::_exit(3);
        }
        staged->DropOld();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250 * trial));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
    // What the client finds, and what the next run finds once it has tidied up. Only where
    // the file system cannot swap two names may the folder be missing in between.
    const auto wholeVersion = [&](const char* when) {
      SCOPED_TRACE(when);
      ASSERT_TRUE(fs::is_directory(dst)) << "trial " << trial;
      const std::string first = testing::ReadFile(dst / kFull[0]).substr(0, 1);
      for (const std::string& n : kFull) {
        EXPECT_EQ(testing::ReadFile(dst / n), first + n) << "trial " << trial;
      }
    };
    if (fs::exists(dst)) wholeVersion("as the kill left it");
    base::Result<RulesetPlan> plan =
        PlanRuleset(kFull, (m.root.path() / "a").string(), out.string(), {});
    ASSERT_TRUE(plan.has_value());
    (void)StageRuleset(*plan);  // recovers, and is dropped uncommitted
    wholeVersion("tidied up");
  }
}

TEST(CopyRuleset, ReportsTheSearchBeforeTheOutputFolder) {
  Machine m;
  base::Status s = copyRuleset(kLite, "", "", m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(firstLine(s.error().Text()), notFound(6));

  fill(m.exeDir() / "ruleset", kLite);
  s = copyRuleset(kLite, "", "", m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "输出目录为空");

  testing::WriteFile(m.root.path() / "file", "x");
  s = copyRuleset(kLite, "", (m.root.path() / "file").string(), m.places());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text().rfind("创建 ruleset 目录失败: ", 0), 0u) << s.error().Text();

  // The destination check before the login says what the staging would say.
  fill(m.root.path() / "o2", {"ruleset"});
  base::Result<RulesetPlan> plan = PlanRuleset(kLite, "", (m.root.path() / "o2").string(), m.places());
  ASSERT_TRUE(plan.has_value());
  base::Status checked = CheckRulesetDestination(*plan);
  base::Result<StagedRuleset> staged = StageRuleset(*plan);
  ASSERT_FALSE(checked.has_value());
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(checked.error().Text(), staged.error().Text());
  EXPECT_EQ(checked.error().Text(),
            "创建 ruleset 目录失败: mkdir " + (m.root.path() / "o2" / "ruleset").string() +
                ": Not a directory");
}

TEST(PlanRuleset, FindsTheBuildsRuleSetsBesideTheProgram) {
  // The build writes its rule sets into <build>/ruleset, beside this test program; they
  // are all the templates need.
  const fs::path built = testing::BuildDir() / "ruleset";
  ASSERT_TRUE(fs::exists(built)) << "the rule-set folder is not built";
  for (const char* ruleTemplate : {"default", "lite"}) {
    SCOPED_TRACE(ruleTemplate);
    testing::TempDir out;
    base::Result<std::vector<std::string>> names = clash::TemplateRulesets(ruleTemplate, true);
    ASSERT_TRUE(names.has_value());
    base::Result<RulesetPlan> plan = PlanRuleset(*names, "", out.path().string(), {built.string()});
    ASSERT_TRUE(plan.has_value()) << plan.error().Text();
    EXPECT_EQ(plan->Names, *names);
    EXPECT_EQ(plan->Source, built);
    EXPECT_EQ(plan->Destination, out.path() / "ruleset");
    EXPECT_FALSE(fs::exists(out.path() / "ruleset"));  // planning writes nothing
  }
}

}  // namespace
}  // namespace tn::exporter
