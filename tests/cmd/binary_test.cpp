// The built program: exit codes, what goes to which stream, and what is written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using tn::testing::ListDir;
using tn::testing::ProcessResult;
using tn::testing::TempDir;
using tn::testing::WriteFile;

// Each test gets a fresh temporary directory, and every run of the built tnexport stays inside it.
class BinaryTest : public ::testing::Test {
 protected:
  // HOME and both XDG variables point into the temporary directory, so the default config folder
  // is dir/config/tnexport (cfg). The TN_ variables are removed so the environment cannot supply
  // an account, and the working directory makes relative arguments resolve under dir.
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

  // dir must be declared before cfg, because members are initialized in declaration order and cfg
  // is built from dir.
  TempDir dir;
  fs::path cfg = dir / "config" / "tnexport";
};

TEST_F(BinaryTest, VersionPrintsOnlyTheVersion) {
  // A port of 70000 would be invalid, so a clean exit proves --version reads and checks no
  // settings. The listings then show the run wrote nothing beyond that file.
  WriteFile(cfg / "settings.json", R"({"mixedPort": 70000})");
  ProcessResult r = run({"--dns", "-o", "x.yaml", "--version"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "0.1.0\n");
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"config"});
  EXPECT_EQ(ListDir(cfg), std::vector<std::string>{"settings.json"});
}

TEST_F(BinaryTest, HelpAndBadCommandLines) {
  // Help asked for goes to standard output (tnexport -h | less); after a usage error it goes
  // with the problem to standard error.
  ProcessResult help = run({"-help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Stderr, "");
  EXPECT_TRUE(help.Stdout.starts_with("用法: tnexport [选项]\n")) << help.Stdout;
  EXPECT_NE(help.Stdout.find("配置目录（默认 " + cfg.string() + "）"), std::string::npos);

  // Each case is a usage error: an unknown option, a non-integer count, a duration without a unit,
  // and a bad boolean.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--nope"},
                                               {"--concurrency", "many"},
                                               {"--timeout=5"},
                                               {"--dns=maybe"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.ExitCode, 2) << args[0];
    EXPECT_EQ(r.Stdout, "");
    // The first newline must be the one before the usage header, so the problem takes exactly one
    // line.
    const std::size_t usage = r.Stderr.find("\n用法: tnexport [选项]\n");
    EXPECT_NE(usage, std::string::npos) << r.Stderr;
    EXPECT_EQ(r.Stderr.find('\n'), usage) << "one line of problem first: " << r.Stderr;
    EXPECT_NE(r.Stderr.find("--version\n        打印版本\n"), std::string::npos);
  }
  // A usage error creates nothing, not even the config folder.
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
}

// The bash completion offers every option that -h lists, and after the value of an option
// that takes one it still completes options.
TEST_F(BinaryTest, CompletionOffersEveryOptionOfTheHelp) {
  ProcessResult help = run({"-h"});
  ASSERT_EQ(help.ExitCode, 0);
  // Option lines read "  --out string" or "  -h, --help": names, then a value's type.
  std::vector<std::string> options, takeValues;
  std::istringstream lines(help.Stdout);
  // "  -h, --help" gives the words "-h," and "--help", and the comma is stripped. "  --out string"
  // gives "--out" and then "string", which marks --out as taking a value.
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  -")) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word.starts_with("-")) {
        if (word.ends_with(",")) word.pop_back();
        options.push_back(word);
      } else {
        takeValues.push_back(options.back());
      }
    }
  }
  // A floor on the count makes a changed help layout fail here instead of silently checking almost
  // nothing.
  ASSERT_GT(options.size(), 10u) << help.Stdout;

  // The first line: what "tnexport -<TAB>" offers; then one line per option with a value,
  // what "tnexport <option> value -<TAB>" offers.
  std::vector<std::string> command = {
      "/bin/bash", "-c",
      "source \"$1\"; shift\n"
      "offer() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _tnexport; "
      "echo \" ${COMPREPLY[*]} \"; }\n"
      "offer tnexport -\n"
      "for o in \"$@\"; do offer tnexport \"$o\" value -; done\n",
      "completion", (tn::testing::SourceDir() / "completions" / "tnexport.bash").string()};
  // The script's own arguments are "completion" as $0, the completion file as $1 (shifted away),
  // and then these value-taking options. offer pads its output with spaces so " -x " matches whole
  // words only.
  command.insert(command.end(), takeValues.begin(), takeValues.end());
  ProcessResult r = tn::testing::RunProcess(command);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  std::vector<std::string> offered;
  std::istringstream out(r.Stdout);
  for (std::string line; std::getline(out, line);) offered.push_back(line);
  // One line comes from the bare "-" and one from each value-taking option.
  ASSERT_EQ(offered.size(), 1 + takeValues.size()) << r.Stdout;
  for (const std::string& o : options) {
    EXPECT_NE(offered[0].find(" " + o + " "), std::string::npos) << o << " is not offered";
  }
  for (std::size_t i = 0; i < takeValues.size(); ++i) {
    // --headless serves as a probe that some option is offered after a value.
    EXPECT_NE(offered[i + 1].find(" --headless "), std::string::npos)
        << "no options are offered after the value of " << takeValues[i];
  }
}

TEST_F(BinaryTest, HandsOverToTheChosenFrontEnd) {
  // The test's process is not an interactive terminal, so the default front end refuses with exit
  // 1. Before that, a missing settings file is reported and defaults are used, and
  // credentials.json is created while settings.json is not.
  ProcessResult r = run({});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr,
            "未找到 " + (cfg / "settings.json").string() + "，使用默认设置\ntnexport 需要交互式终端；脚本化导出请用 --headless\n");
  EXPECT_EQ(ListDir(cfg), std::vector<std::string>{"credentials.json"});
  struct stat st {};
  ASSERT_EQ(::stat((cfg / "credentials.json").c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits and leaves the permission bits, which must be
  // owner read/write only.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Without an account the headless run stops before sending anything.
  EXPECT_TRUE(run({"--headless"}).Stderr.ends_with("\n错误: 邮箱为空\n"));
  // Words after the options are ignored, and named before anything else.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"x", "--headless"}, {"--", "x", "--headless"}}) {
    // Extra words are reported first whether they follow "--" or simply end the options, and the
    // run then behaves as if they were absent.
    const std::string err = run(args).Stderr;
    EXPECT_TRUE(err.starts_with("忽略多余参数: x --headless\n")) << err;
    EXPECT_TRUE(err.ends_with("tnexport 需要交互式终端；脚本化导出请用 --headless\n")) << err;
  }
  // --version still succeeds, with the ignored word reported on standard error only.
  ProcessResult version = run({"--version", "extra"});
  EXPECT_EQ(version.Stdout, "0.1.0\n");
  EXPECT_EQ(version.Stderr, "忽略多余参数: extra\n");
}

TEST_F(BinaryTest, UnusableConfigurationEndsWithOne) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // An empty prefix accepts any output; those two cases are checked more exactly after the loop.
    std::string err;  // prefix of standard error
  };
  WriteFile(dir / "bad-settings.json", "{\"out\": \"x\",\n  \"mixedPort\": 80,,\n}");
  // (16u << 20) + 10 is ten bytes past 16 MiB, which the reader refuses as too large instead of
  // parsing.
  WriteFile(dir / "huge.json", std::string((16u << 20) + 10, ' '));
  // The literal is split so that the hex escape stops before the following letters, and the
  // explicit length 10 keeps the embedded NUL bytes.
  WriteFile(dir / "binary.json", std::string("\x7f"
                                             "ELF\x02\x01\x01\0\0\0",
                                             10));
  // A regular file used as a folder in --config-dir makes opening settings.json fail with "Not a
  // directory".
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
  // The unreadable credentials file is reported and left at its ten bytes, not overwritten.
  EXPECT_EQ(tn::testing::ReadFile(dir / "binary.json").size(), 10u);
}

TEST_F(BinaryTest, CredentialsFileThatCannotBeCreatedIsNotFatal) {
  // The folder is a link to nowhere: reading finds no file, and creating one fails.
  fs::create_directories(dir / "config");
  // A dangling directory link: settings and credentials read as missing, and writing credentials
  // fails.
  fs::create_directory_symlink("/nonexistent-tnexport-test/cfg", cfg);
  ProcessResult r = run({"--headless"});
  // The failed credentials write adds no message; the run goes on to the empty-account error.
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "未找到 " + (cfg / "settings.json").string() +
                          "，使用默认设置\n错误: 邮箱为空\n");
  // Nothing was created through the link, not even its target folder.
  EXPECT_FALSE(fs::exists("/nonexistent-tnexport-test"));
}

TEST_F(BinaryTest, CheckNeedsNoLoginAndEndsWithItsCode) {
  const std::string proxies =
      "proxies:\n  - {name: a, type: ss, server: h, port: PORT, cipher: aes-128-gcm, password: p}\n"
      "rules:\n  - RULE-SET,r,a\n  - MATCH,a\n"
      "rule-providers:\n  r: {type: file, behavior: domain, format: mrs, path: ./ruleset/r.mrs}\n";
  const auto config = [&](const std::string& port) {
    std::string text = proxies;
    // Only the first "PORT", four characters long, is replaced with the given port.
    return text.replace(text.find("PORT"), 4, port);
  };
  WriteFile(dir / "ok" / "good.yaml", config("443"));
  // A real rule set from the build tree is copied so ./ruleset/r.mrs resolves when the home is
  // ok/.
  WriteFile(dir / "ok" / "ruleset" / "r.mrs", tn::testing::ReadFile(tn::testing::BuildDir() / "ruleset" / "private.mrs"));
  WriteFile(dir / "bad.yaml", config("70000"));
  WriteFile(dir / "broken.yaml", "proxies: [\n");

  ProcessResult r = run({"--check", "ok/good.yaml"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  // A clean check prints its verdict to standard error and keeps standard output empty.
  EXPECT_EQ(r.Stderr, (dir / "ok" / "good.yaml").string() + "：未发现问题\n");

  // The rule set is looked for in the home directory: the file's folder, or --home.
  r = run({"--check", "bad.yaml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout,
            "第 2 行 proxies[0] \"a\"：端口 70000 超出 1–65535\n"
            "第 7 行 rule-providers \"r\"：找不到规则集文件 " + (dir / "ruleset" / "r.mrs").string() +
                "（./ruleset/r.mrs 相对客户端主目录 " + dir.path().string() + " 解析）\n");
  // With --home ok the rule set is found, leaving only the port finding.
  r = run({"--check", "bad.yaml", "--home", "ok"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "第 2 行 proxies[0] \"a\"：端口 70000 超出 1–65535\n");

  // A file that cannot be checked at all, whether broken YAML, missing or a directory, ends with 2
  // rather than 1.
  for (const char* file : {"broken.yaml", "missing.yaml", "ok"}) {
    r = run({"--check", file});
    EXPECT_EQ(r.ExitCode, 2) << file;
    EXPECT_TRUE(r.Stderr.starts_with("错误: ")) << r.Stderr;
  }
  // --home without --check is a usage error.
  EXPECT_EQ(run({"--home", "ok"}).ExitCode, 2);
  // The checks wrote nothing into the temporary directory.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"bad.yaml", "broken.yaml", "ok"}));

  // libyaml's fault anywhere is the verdict, in Chinese, with its line and column.
  WriteFile(dir / "indented.yaml", "  mixed-port: 7890\nmode: rule\n");
  r = run({"--check", "indented.yaml"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Stderr, "错误: " + (dir / "indented.yaml").string() +
                          " 不是有效的 YAML: 第 2 行第 1 列：YAML 语法错误（libyaml: did not find "
                          "expected <document start>）\n");
  // Of one kind of finding twenty are listed, and the rest counted.
  std::string many = proxies.substr(0, proxies.find("rules:")) + "rules:\n";
  many.replace(many.find("PORT"), 4, "443");
  for (int i = 0; i < 25; ++i) many += "  - DOMAIN,x" + std::to_string(i) + ".com,nowhere\n";
  WriteFile(dir / "many.yaml", many + "  - MATCH,a\n");
  r = run({"--check", "many.yaml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(r.Stdout.ends_with("…… 另有 5 处同类问题（not-found）\n")) << r.Stdout;
  EXPECT_EQ(std::count(r.Stdout.begin(), r.Stdout.end(), '\n'), 21);
}

}  // namespace
