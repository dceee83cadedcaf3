// The export step: format choice, where files go, and what it passes on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/service.h"
#include "check/check.h"
#include "clash/config.h"
#include "clash/legacy.h"
#include "config/settings.h"
#include "nodes.h"
#include "tempdir.h"

namespace tn::backend {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ListDir;
using testing::ReadFile;
using testing::TempDir;

// One SS and one TLS node. The TLS node makes the mrs format select the full rule template.
std::vector<model::Node> twoNodes() {
  return {testing::SsNode("香港 01", "198.51.100.1"), testing::TlsNode("东京")};
}

// RulesetDir points at the ruleset folder under the build directory for every test that uses these
// settings.
config::Settings settings(const std::string& format) {
  config::Settings s = config::DefaultSettings();
  s.OutputFormat = format;
  s.RulesetDir = (testing::BuildDir() / "ruleset").string();
  return s;
}

// Runs the step with the working folder set to `dir`.
base::Result<std::string> exportIn(const fs::path& dir, const std::vector<model::Node>& nodes,
                                   const std::string& out, const model::Stats& stats,
                                   const config::Settings& s) {
  // ExportNodes resolves a relative output path against the working folder. The old folder is
  // restored afterwards so later tests start from where they expect.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  base::Result<std::string> got = ExportNodes(nodes, out, stats, s);
  fs::current_path(old);
  return got;
}

// The file without its two header lines.
std::string body(const fs::path& file) {
  // Skips past the second newline. For "h1\nh2\nrest" the inner find returns 2, the outer one
  // returns 5, and the result is "rest". The header lines can differ between two exports, so
  // comparisons use only the body.
  std::string text = ReadFile(file);
  return text.substr(text.find('\n', text.find('\n') + 1) + 1);
}

// What the program was built with: the section the built-in rules make today, and
// libyaml's events of it.
TEST(ExportNodes, BakedRulesAreWhatTheRulesMake) {
  // The baked section must equal what RulesYaml makes from the legacy rule text now. Its key line,
  // cut, column and libyaml events must also match a fresh ReadKnownEnd of that section.
  const check::KnownEnd* baked = BakedRules();
  ASSERT_NE(baked, nullptr);
  const std::string section = clash::RulesYaml(clash::LegacyRuleText());
  EXPECT_EQ(baked->Text, section);
  std::string events;
  const std::optional<check::KnownEnd> made = check::ReadKnownEnd(section, events);
  ASSERT_TRUE(made);
  EXPECT_EQ(baked->KeyLine, made->KeyLine);
  EXPECT_EQ(baked->Cut, made->Cut);
  EXPECT_EQ(baked->Column, made->Column);
  EXPECT_TRUE(baked->Events == made->Events);  // bytes, not to be printed
}

// An empty node list fails before any file or folder is created, in both formats.
TEST(ExportNodes, EmptyNodeListWritesNothingInEitherFormat) {
  for (const char* format : {"inline", "mrs"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    base::Result<std::string> got = exportIn(dir.path(), {}, "out.yaml", {}, settings(format));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "没有可用节点");
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
}

// A bare output name resolves in the working folder, and the mrs rule-set folder is created beside
// the output there.
TEST(ExportNodes, MrsWithABareFileNameWritesBesideTheWorkingFolder) {
  TempDir dir;
  base::Result<std::string> got = exportIn(dir.path(), twoNodes(), "c.yaml", {}, settings("mrs"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (dir / "c.yaml").string());
  EXPECT_EQ(ListDir(dir / "ruleset").size(), 15u);  // a TLS node selects the full template
  EXPECT_THAT(ReadFile(dir / "c.yaml"), HasSubstr("name: 东京\n"));
}

// "./a/../y.yaml" is normalized to the folder's y.yaml, and folder "a" is never created on the
// way.
TEST(ExportNodes, ReturnsTheCleanedAbsolutePath) {
  for (const char* format : {"inline", "mrs"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    base::Result<std::string> got =
        exportIn(dir.path(), twoNodes(), "./a/../y.yaml", {}, settings(format));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, (dir / "y.yaml").string());
    EXPECT_FALSE(fs::exists(dir / "a"));
  }
}

// The inline format does not read RulesetDir, so a missing folder is no error. Only the output and
// its parent are created.
TEST(ExportNodes, InlineIgnoresTheRuleSetFolderAndWritesNoneBesideIt) {
  TempDir dir;
  config::Settings s = settings("inline");
  s.RulesetDir = (dir / "missing").string();
  base::Result<std::string> got = exportIn(dir.path(), twoNodes(), "sub/i.yaml", {}, s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(ListDir(dir / "sub"), std::vector<std::string>{"i.yaml"});
}

// The header prints Kept, TypeSS, TypeTLS, Skipped and Duplicated as given: Kept = 12 with 8 SS
// and 4 TLS gives "nodes: 12 (ss=8, tls=4)". Total is not part of the line. Both formats write
// into the same folder under different names.
TEST(ExportNodes, HeaderShowsTheStatsAsGiven) {
  TempDir dir;
  model::Stats stats;
  stats.Total = 99;
  stats.Kept = 12;
  stats.Skipped = 3;
  stats.Duplicated = 1;
  stats.TypeSS = 8;
  stats.TypeTLS = 4;
  for (const char* format : {"inline", "mrs"}) {
    SCOPED_TRACE(format);
    base::Result<std::string> got =
        exportIn(dir.path(), twoNodes(), std::string(format) + ".yaml", stats, settings(format));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_THAT(ReadFile(*got),
                HasSubstr("\n# nodes: 12 (ss=8, tls=4)  skipped=3 duplicated=1\n"));
  }
}

// The mrs bodies match whether or not DNS is set, while the inline output gains a dns section only
// when DNS is set.
TEST(ExportNodes, DnsSettingOnlyAffectsInline) {
  TempDir dir;
  config::Settings s = settings("mrs");
  ASSERT_TRUE(exportIn(dir.path(), twoNodes(), "a.yaml", {}, s));
  s.DNS = true;
  ASSERT_TRUE(exportIn(dir.path(), twoNodes(), "b.yaml", {}, s));
  EXPECT_EQ(body(dir / "a.yaml"), body(dir / "b.yaml"));

  s = settings("inline");
  ASSERT_TRUE(exportIn(dir.path(), twoNodes(), "c.yaml", {}, s));
  EXPECT_THAT(ReadFile(dir / "c.yaml"), ::testing::Not(HasSubstr("\ndns:")));
  s.DNS = true;
  ASSERT_TRUE(exportIn(dir.path(), twoNodes(), "d.yaml", {}, s));
  EXPECT_THAT(ReadFile(dir / "d.yaml"), HasSubstr("\ndns:\n  enable: true\n"));
}


// Names and values that trip YAML writers, as the YAML writer's own tests use them, and
// names the client reserves.
// clang-format off
const std::string kHostile[] = {
    "yes", "no", "on", "y", "~", "null", "", "0123", "1e3", "0x1F", ".inf", "1:20",
    "2001-01-01", "<<", "=", "a: b", "#x", "x #y", "- x", "[x", "{x", "*x", "&x", "!x", "|",
    ">", "@x", "%x", "`x", " lead", "trail ", "a\tb", "a\nb", "a\rb", "\u0085", "\u2028",
    "\u2029", "\ufeff", "\x01", "'\"\\", "🇭🇰 香港", "😀😀", "\xff\xfe", "ok\xe4\xb8",
    "true", "FALSE", "DIRECT", "Proxy", "Auto", "GLOBAL", "direct", "08", "+12", "1_000",
};
// clang-format on

TEST(ExportNodes, OwnOutputPassesTheLoaderCheckWithHostileValues) {
  // Index i gives port 1 + i, and odd indexes make TLS nodes while even ones make SS nodes. An
  // empty value cannot be a server, so "x" takes its place there. Passwords, and for TLS the
  // username and SNI, get the hostile value too.
  std::vector<model::Node> nodes;
  for (std::size_t i = 0; i < std::size(kHostile); ++i) {
    const std::string& v = kHostile[i];
    const std::int64_t port = 1 + static_cast<std::int64_t>(i);
    model::Node n = i % 2 ? testing::TlsNode(v, v.empty() ? "x" : v, port)
                          : testing::SsNode(v, v.empty() ? "x" : v, port);
    n.Password = v;
    if (n.Type == "tls") {
      n.Username = v;
      n.SNI = v;
    }
    nodes.push_back(n);
  }
  for (const char* format : {"inline", "mrs"}) {
    for (const char* group : {"select", "auto"}) {
      SCOPED_TRACE(std::string(format) + " " + group);
      TempDir dir;
      config::Settings s = settings(format);
      s.Group = group;
      s.IncludeDirect = true;
      base::Result<std::string> got = exportIn(dir.path(), nodes, "out.yaml", {}, s);
      ASSERT_TRUE(got) << got.error().Text();
      // Home is set to the temp folder so the checker resolves the exported rule-set files there.
      // Each of the four format and group pairs must show zero problems.
      check::Options options;
      options.Home = dir.path();
      base::Result<check::Report> again = check::CheckFile(*got, options);
      ASSERT_TRUE(again) << again.error().Text();
      EXPECT_EQ(again->Problems(), 0u);
    }
  }
}

// A dry run computes the same path and report as a real export but writes nothing, rule-set files
// included. Changes stays empty when there is no old file to compare with.
TEST(ExportNodes, DryRunWritesNothingAndTheReportComparesWithTheOldFile) {
  for (const char* format : {"inline", "mrs"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    std::vector<model::Node> nodes = {testing::SsNode("keep", "a.example", 1),
                                      testing::SsNode("gone", "b.example", 2),
                                      testing::TlsNode("moved", "c.example", 3)};
    // A first dry run into an empty folder leaves it empty, rule-set files included.
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    base::Result<ExportReport> dry =
        ExportNodesReport(nodes, "out.yaml", {}, settings(format), {.DryRun = true});
    fs::current_path(old);
    ASSERT_TRUE(dry) << dry.error().Text();
    EXPECT_EQ(dry->Path, (dir / "out.yaml").string());
    EXPECT_TRUE(ListDir(dir.path()).empty());
    EXPECT_FALSE(dry->Changes);  // nothing to compare with

    ASSERT_TRUE(exportIn(dir.path(), nodes, "out.yaml", {}, settings(format)));
    const std::string before = ReadFile(dir / "out.yaml");
    // Removing index 1 drops "gone", which leaves "moved" at index 1; changing its port from 3 to
    // 4 makes it count as changed, and "new" counts as added.
    nodes.erase(nodes.begin() + 1);
    nodes[1].Port = 4;
    nodes.push_back(testing::SsNode("new", "d.example", 5));
    fs::current_path(dir.path());
    dry = ExportNodesReport(nodes, "out.yaml", {}, settings(format), {.DryRun = true});
    fs::current_path(old);
    ASSERT_TRUE(dry) << dry.error().Text();
    EXPECT_EQ(ReadFile(dir / "out.yaml"), before);
    ASSERT_TRUE(dry->Changes);
    EXPECT_EQ(dry->Changes->Added, std::vector<std::string>{"new"});
    EXPECT_EQ(dry->Changes->Removed, std::vector<std::string>{"gone"});
    EXPECT_EQ(dry->Changes->Changed, std::vector<std::string>{"moved"});
    EXPECT_EQ(dry->ChangeLines,
              (std::vector<std::string>{"与上次相比：新增 1，移除 1，变更 1", "  新增：\"new\"",
                                        "  移除：\"gone\"", "  变更：\"moved\""}));
  }
}

// A name from the old file is quoted at most 200 characters long in the change lines.
TEST(ExportNodes, ChangeLinesCutLongNames) {
  // The output path is absolute here, so the working folder does not matter. The old node's name
  // is 1 << 20 = 1048576 x's.
  TempDir dir;
  const std::string big(1 << 20, 'x');
  ASSERT_TRUE(ExportNodes({testing::SsNode(big, "a.example", 1)}, (dir / "out.yaml").string(), {},
                          settings("inline")));
  base::Result<ExportReport> report = ExportNodesReport(
      {testing::SsNode("new", "b.example", 2)}, (dir / "out.yaml").string(), {}, settings("inline"));
  ASSERT_TRUE(report) << report.error().Text();
  ASSERT_TRUE(report->Changes);
  // Removed keeps the full name, while the change line quotes only its first 200 characters
  // followed by an ellipsis.
  EXPECT_EQ(report->Changes->Removed, std::vector<std::string>{big});
  EXPECT_EQ(report->ChangeLines,
            (std::vector<std::string>{"与上次相比：新增 1，移除 1，变更 0", "  新增：\"new\"",
                                      "  移除：\"" + std::string(200, 'x') + "…\""}));
}

// A stop requested before the files are complete cancels the export: the old file and the
// old rule-set folder stay, and nothing is left beside them.
TEST(ExportNodes, AStopBeforeTheFilesAreCompleteCancels) {
  // The stop is requested before the call, so the export cancels with a Cancelled detail. The old
  // output and old rule-set file stay unchanged, and no other entry appears in either folder.
  for (const char* format : {"inline", "mrs"}) {
    SCOPED_TRACE(format);
    TempDir dir;
    testing::WriteFile(dir / "out.yaml", "previous\n");
    testing::WriteFile(dir / "ruleset" / "proxy.mrs", "old");
    std::stop_source stop;
    stop.request_stop();
    base::Result<ExportReport> report =
        ExportNodesReport(twoNodes(), (dir / "out.yaml").string(), {}, settings(format),
                          {.Stop = stop.get_token()});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().Text(), "已取消");
    EXPECT_NE(report.error().Find<base::Cancelled>(), nullptr);
    EXPECT_EQ(ReadFile(dir / "out.yaml"), "previous\n");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"out.yaml", "ruleset"}));
    EXPECT_EQ(ListDir(dir / "ruleset"), std::vector<std::string>{"proxy.mrs"});
  }
}

TEST(ExportNodes, AForeignOrBrokenOldFileGivesNoComparison) {
  // The first file lacks the generated header; the second has the header but its YAML is broken.
  // Neither gives a comparison, yet the export still succeeds.
  for (const std::string& old : {std::string("proxies: [{name: a}]\n"),
                                 std::string("# Generated by tnexport 0.1.0 at x\nproxies: [\n")}) {
    TempDir dir;
    testing::WriteFile(dir / "out.yaml", old);
    base::Result<ExportReport> report =
        ExportNodesReport(twoNodes(), (dir / "out.yaml").string(), {}, settings("inline"));
    ASSERT_TRUE(report) << report.error().Text();
    EXPECT_FALSE(report->Changes);
  }
}

}  // namespace
}  // namespace tn::backend
