// The export step: format choice, where files go, and what it passes on.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/service.h"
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

std::vector<model::Node> twoNodes() {
  return {testing::SsNode("香港 01", "198.51.100.1"), testing::TlsNode("东京")};
}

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
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  base::Result<std::string> got = ExportNodes(nodes, out, stats, s);
  fs::current_path(old);
  return got;
}

// The file without its two header lines.
std::string body(const fs::path& file) {
  std::string text = ReadFile(file);
  return text.substr(text.find('\n', text.find('\n') + 1) + 1);
}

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

TEST(ExportNodes, MrsWithABareFileNameWritesBesideTheWorkingFolder) {
  TempDir dir;
  base::Result<std::string> got = exportIn(dir.path(), twoNodes(), "c.yaml", {}, settings("mrs"));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (dir / "c.yaml").string());
  EXPECT_EQ(ListDir(dir / "ruleset").size(), 15u);  // a TLS node selects the full template
  EXPECT_THAT(ReadFile(dir / "c.yaml"), HasSubstr("name: 东京\n"));
}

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

TEST(ExportNodes, InlineIgnoresTheRuleSetFolderAndWritesNoneBesideIt) {
  TempDir dir;
  config::Settings s = settings("inline");
  s.RulesetDir = (dir / "missing").string();
  base::Result<std::string> got = exportIn(dir.path(), twoNodes(), "sub/i.yaml", {}, s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(ListDir(dir / "sub"), std::vector<std::string>{"i.yaml"});
}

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

}  // namespace
}  // namespace tn::backend
