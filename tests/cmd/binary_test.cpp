// The built program: exit codes, what goes to which stream, and what is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using tn::testing::ListDir;
using tn::testing::ProcessResult;
using tn::testing::TempDir;
using tn::testing::WriteFile;

class BinaryTest : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), (tn::testing::BuildDir() / "tnexport").string());
    tn::testing::ProcessOptions o;
    o.Env = {{"HOME", (dir / "home").string()},
             {"XDG_CONFIG_HOME", (dir / "config").string()},
             {"XDG_DATA_HOME", (dir / "data").string()}};
    o.Unset = {"TN_USERNAME", "TN_PASSWORD", "TN_CLIENT_ID", "TN_CLIENT_SECRET",
               "TN_CLIENT_VERSION"};
    o.WorkDir = dir.path();
    return tn::testing::RunProcess(args, o);
  }

  TempDir dir;
  fs::path cfg = dir / "config" / "tnexport";
};

TEST_F(BinaryTest, VersionPrintsOnlyTheVersion) {
  WriteFile(cfg / "settings.json", R"({"mixedPort": 70000})");
  ProcessResult r = run({"--dns", "-o", "x.yaml", "--version"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "0.1.0\n");
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"config"});
  EXPECT_EQ(ListDir(cfg), std::vector<std::string>{"settings.json"});
}

TEST_F(BinaryTest, HelpAndBadCommandLines) {
  ProcessResult help = run({"-help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Stdout, "");
  EXPECT_TRUE(help.Stderr.starts_with("用法: tnexport [选项]\n")) << help.Stderr;
  EXPECT_NE(help.Stderr.find("配置目录（默认 " + cfg.string() + "）"), std::string::npos);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--nope"},
                                               {"--concurrency", "many"},
                                               {"--timeout=5"},
                                               {"--dns=maybe"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.ExitCode, 2) << args[0];
    EXPECT_EQ(r.Stdout, "");
    const std::size_t usage = r.Stderr.find("\n用法: tnexport [选项]\n");
    EXPECT_NE(usage, std::string::npos) << r.Stderr;
    EXPECT_EQ(r.Stderr.find('\n'), usage) << "one line of problem first: " << r.Stderr;
    EXPECT_NE(r.Stderr.find("--version\n        打印版本\n"), std::string::npos);
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

TEST_F(BinaryTest, HandsOverToTheChosenFrontEnd) {
  ProcessResult r = run({});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr,
            "未找到 " + (cfg / "settings.json").string() + "，使用默认设置\ntnexport 需要交互式终端；脚本化导出请用 --headless\n");
  EXPECT_EQ(ListDir(cfg), std::vector<std::string>{"credentials.json"});
  struct stat st {};
  ASSERT_EQ(::stat((cfg / "credentials.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Without an account the headless run stops before sending anything.
  EXPECT_TRUE(run({"--headless"}).Stderr.ends_with("\n错误: 用户名为空\n"));
  EXPECT_TRUE(run({"x", "--headless"}).Stderr.ends_with("tnexport 需要交互式终端；脚本化导出请用 --headless\n"));
  EXPECT_TRUE(run({"--", "--headless"}).Stderr.ends_with("tnexport 需要交互式终端；脚本化导出请用 --headless\n"));
}

TEST_F(BinaryTest, UnusableConfigurationEndsWithOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // prefix of standard error
  };
  WriteFile(dir / "bad-settings.json", "{\"out\": \"x\",\n  \"mixedPort\": 80,,\n}");
  WriteFile(dir / "huge.json", std::string((16u << 20) + 10, ' '));
  WriteFile(dir / "binary.json", std::string("\x7f"
                                             "ELF\x02\x01\x01\0\0\0",
                                             10));
  WriteFile(dir / "a-file", "");
  const Case kCases[] = {
      {"syntax error",
       {"--settings", "bad-settings.json"},
       "读取配置失败: 解析 settings.json 失败: line 2, column 19: "},
      {"huge settings",
       {"--settings", "huge.json"},
       "读取配置失败: 读取 settings.json 失败: read huge.json: 文件过大\n"},
      {"binary settings",
       {"--settings", "binary.json"},
       "读取配置失败: 解析 settings.json 失败: line 1, column 1: "},
      {"folder under a file",
       {"--config-dir", "a-file/cfg"},
       "读取配置失败: 读取 settings.json 失败: open " +
           (dir / "a-file" / "cfg" / "settings.json").string() + ": Not a directory\n"},
      {"invalid after options", {"--ssr-mode", "drop"}, ""},
      {"binary credentials", {"--credentials", "binary.json"}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_TRUE(r.Stderr.starts_with(c.err)) << r.Stderr;
  }
  EXPECT_TRUE(run({"--ssr-mode", "drop"})
                  .Stderr.ends_with("配置非法: ssrMode 只能是 ss / skip: \"drop\"\n"));
  EXPECT_TRUE(run({"--credentials", "binary.json"})
                  .Stderr.find("读取凭证失败: 解析 credentials.json 失败: line 1, column 1: ") !=
              std::string::npos);
  EXPECT_EQ(tn::testing::ReadFile(dir / "binary.json").size(), 10u);
}

TEST_F(BinaryTest, CredentialsFileThatCannotBeCreatedIsNotFatal) {
  // The folder is a link to nowhere: reading finds no file, and creating one fails.
  fs::create_directories(dir / "config");
  fs::create_directory_symlink("/nonexistent-tnexport-test/cfg", cfg);
  ProcessResult r = run({"--headless"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "未找到 " + (cfg / "settings.json").string() +
                          "，使用默认设置\n错误: 用户名为空\n");
  EXPECT_FALSE(fs::exists("/nonexistent-tnexport-test"));
}

}  // namespace
