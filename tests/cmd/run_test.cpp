// Start-up driven in-process: what reaches the front end, and every early exit.

#include "tnexport/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "fake_system.h"
#include "tempdir.h"

namespace tn::cmd {
namespace {

namespace fs = std::filesystem;
using tn::testing::EnvVar;
using tn::testing::ReadFile;
using tn::testing::TempDir;
using tn::testing::WriteFile;

// Result of one Run call. An empty state means Run returned before it ever called the front end,
// so the code came from Run itself.
struct Outcome {
  int code = -1;
  std::string out, err;
  std::optional<StartupState> state;  // set when start-up reached the front end
};

// Each test gets a fresh temporary folder. The fake system's config folder is dir/config, so the
// program's own folder is cfg, dir/config/tnexport. XDG_DATA_HOME is pointed into the same
// temporary folder, so any key made for sealing stays inside it.
class RunTest : public ::testing::Test {
 protected:
  RunTest() { sys.configDir = dir / "config"; }

  // The front end only records the state and returns 42. A code of 42 therefore proves start-up
  // got through, while 0, 1 or 2 can only have come from Run.
  Outcome run(std::vector<std::string> args) {
    std::ostringstream out, err;
    Outcome o;
    // o is captured by reference and filled from inside Run, before out and err are copied into it
    // below.
    o.code = cmd::Run(args, out, err, sys, [&](const StartupState& s) {
      o.state = s;
      return 42;
    });
    o.out = out.str();
    o.err = err.str();
    return o;
  }
  // Writes to the default settings location that Run looks at when no --settings or --config-dir
  // is given.
  void writeSettings(const std::string& json) { WriteFile(cfg / "settings.json", json); }
  // What start-up adds to the settings: the rule-set search of this machine and the
  // program's own files.
  config::Settings withPlaces(config::Settings s) const {
    s.Places.RulesetSearch = config::RulesetSearch(sys);
    s.Places.OwnFiles = {(cfg / "settings.json").string(), (cfg / "credentials.json").string()};
    return s;
  }

  // Declared first on purpose: data and cfg are built from dir's path, and members are constructed
  // in declaration order.
  TempDir dir;
  EnvVar data{"XDG_DATA_HOME", (dir / "data").string()};
  tn::testing::FakeSystem sys;
  fs::path cfg = dir / "config" / "tnexport";
};

// With no settings file, Run warns on stderr, goes on with the defaults and creates
// credentials.json. It never writes settings.json.
TEST_F(RunTest, FirstRunUsesDefaultsAndCreatesTheCredentialsFile) {
  Outcome o = run({});
  ASSERT_EQ(o.code, 42) << o.err;
  EXPECT_EQ(o.err, "未找到 " + (cfg / "settings.json").string() + "，使用默认设置\n");
  EXPECT_EQ(o.out, "");
  ASSERT_TRUE(o.state);
  EXPECT_FALSE(o.state->SettingsFound);
  EXPECT_EQ(o.state->Settings, withPlaces(config::DefaultSettings()));
  // Guards the equality above, which would pass trivially if both rule-set searches were empty.
  EXPECT_FALSE(o.state->Settings.Places.RulesetSearch.empty());
  EXPECT_EQ(o.state->Paths.Dir, cfg.string());
  EXPECT_EQ(o.state->Credentials.ClientVersion, "1.0.3");
  EXPECT_TRUE(fs::exists(cfg / "credentials.json"));
  EXPECT_FALSE(fs::exists(cfg / "settings.json"));
}

// Each case starts from the file's values and applies only what its options should change.
// "--timeout 0" and "-5s" leave the file's 12. "1m59.9s" is 60 + 59.9 = 119.9 and keeps 119 whole
// seconds. Service IDs are trimmed and empty ones dropped, and an all-blank list keeps the file's
// {"x"}. The last of -o/--out wins. A positional "x" stops option parsing, so the later
// --dns=false is ignored with a warning.
TEST_F(RunTest, OptionsOverrideTheFile) {
  writeSettings(R"({"dns": true, "timeoutSeconds": 12, "serviceIds": ["x"], "concurrency": 0})");
  struct Case {
    std::vector<std::string> args;
    std::function<void(config::Settings&)> change;
    std::string err{};
  };
  const Case kCases[] = {
      {{}, [](config::Settings&) {}},
      {{"--dns=false"}, [](config::Settings& s) { s.DNS = false; }},
      {{"--timeout", "0"}, [](config::Settings&) {}},
      {{"--timeout", "-5s"}, [](config::Settings&) {}},
      {{"--timeout", "90s"}, [](config::Settings& s) { s.TimeoutSeconds = 90; }},
      {{"--timeout", "1m59.9s"}, [](config::Settings& s) { s.TimeoutSeconds = 119; }},
      {{"--service-id", " a ", "--service-id", "", "--service-id", "b"},
       [](config::Settings& s) {
         s.ServiceIDs = std::vector<std::string>{"a", "b"};
       }},
      {{"--service-id", "  "}, [](config::Settings&) {}},
      {{"-o", "x.yaml", "--out", "y.yaml"}, [](config::Settings& s) { s.Out = "y.yaml"; }},
      {{"--out", "y.yaml", "-o", "x.yaml"}, [](config::Settings& s) { s.Out = "x.yaml"; }},
      {{"x", "--dns=false"}, [](config::Settings&) {}, "忽略多余参数: x --dns=false\n"},
  };
  // Mirrors the JSON written above. Concurrency is not set here, so the file's 0 is expected to
  // come through as whatever DefaultSettings holds.
  config::Settings file = config::DefaultSettings();
  file.DNS = true;
  file.TimeoutSeconds = 12;
  file.ServiceIDs = std::vector<std::string>{"x"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = run(c.args);
    ASSERT_EQ(o.code, 42) << o.err;
    EXPECT_EQ(o.err, c.err);
    // Rebuilt for every case so that one case's change cannot leak into the next.
    config::Settings want = withPlaces(file);
    c.change(want);
    EXPECT_TRUE(o.state->SettingsFound);
    EXPECT_EQ(o.state->Settings, want);
  }
}

// "~/" at the start of the output path is the home folder, from --out (where the shell did
// not expand it: "--out=~/x") and from settings.json, which has no shell at all.
TEST_F(RunTest, HomeFolderInTheOutputPath) {
  // HOME is set only in the fake system's environment, the place Run reads it from.
  sys.env["HOME"] = "/home/me";
  writeSettings(R"({"out": "~/clash/config.yaml"})");
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  // Only a leading "~/" is expanded. "~x.yaml" and a "~/" that is not at the start are kept as
  // written.
  const Case kCases[] = {
      {{}, "/home/me/clash/config.yaml"},
      {{"--out=~/x.yaml"}, "/home/me/x.yaml"},
      {{"-o", "~x.yaml"}, "~x.yaml"},
      {{"--out", "./~/x.yaml"}, "./~/x.yaml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Outcome o = run(c.args);
    ASSERT_EQ(o.code, 42) << o.err;
    EXPECT_EQ(o.state->Settings.Out, c.want);
  }
  // Without HOME there is nothing to expand to, and the path stays "~/clash/config.yaml".
  sys.env.erase("HOME");
  EXPECT_EQ(run({}).state->Settings.Out, "~/clash/config.yaml");
}

// Exit code 1 is for invalid values, whether from an option or the file. Exit code 2 is for a
// malformed command line and comes with the usage text. "500ms" is under one whole second and is
// rejected, whereas "--timeout 0" in the previous test was simply ignored. A bad value stored in
// the file is reported as a read failure, even when an option would replace it.
TEST_F(RunTest, EarlyExitsAndTheirMessages) {
  struct Case {
    const char* name;
    std::string settings;  // empty: no file
    std::vector<std::string> args;
    int code;
    std::string err;  // whole text, or a prefix when it ends in "…"
  };
  const Case kCases[] = {
      {"concurrency 0 by option",
       "{}",
       {"--concurrency", "0"},
       1,
       "配置非法: concurrency 超出 1\u20138: 0\n"},
      {"mixed port 0 by option", "{}", {"--mixed-port=0"}, 1, "配置非法: mixedPort 超出范围: 0\n"},
      {"empty out", "{}", {"--out="}, 1, "配置非法: out 不能为空\n"},
      {"half a second", "{}", {"--timeout", "500ms"}, 1, "配置非法: timeoutSeconds 必须大于 0\n"},
      {"bad group",
       "{}",
       {"--group", "Auto"},
       1,
       "配置非法: group 只能是 select / auto: \"Auto\"\n"},
      {"stored value is not repaired by an option",
       R"({"mixedPort": 70000})",
       {"--mixed-port", "80"},
       1,
       "读取配置失败: mixedPort 超出范围: 70000\n"},
      {"unparsable settings",
       R"({"mixedPort": "x"})",
       {},
       1,
       "读取配置失败: 解析 settings.json 失败: mixedPort: 应为整数，实际是字符串\n"},
      {"bad option", "", {"--dns", "--nope"}, 2, "未知选项: --nope\n用法: tnexport [选项]\n…"},
      {"missing value", "", {"--out"}, 2, "选项 --out 缺少值\n用法: …"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the config folder so that every case starts without settings or credentials.
    fs::remove_all(cfg);
    if (!c.settings.empty()) writeSettings(c.settings);
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_FALSE(o.state.has_value());
    EXPECT_EQ(o.out, "");
    // "…" is three bytes in UTF-8, hence the prefix of size() - 3.
    if (c.err.ends_with("…")) {
      EXPECT_TRUE(o.err.starts_with(c.err.substr(0, c.err.size() - 3))) << o.err;
    } else {
      EXPECT_EQ(o.err, c.err);
    }
    // Command-line errors stop before the credentials file is touched. The code-1 cases are not
    // checked here.
    if (c.code != 1) {
      EXPECT_FALSE(fs::exists(cfg / "credentials.json"));
    }
  }
  // -h writes the usage to stdout with code 0, and the usage names the default config folder.
  Outcome help = run({"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("用法: tnexport [选项]\n")) << help.out;
  EXPECT_NE(help.out.find("配置目录（默认 " + cfg.string() + "）"), std::string::npos) << help.out;
}

// Unlike the default location, which falls back to defaults, a settings file named with --settings
// must exist.
TEST_F(RunTest, SettingsFileNamedOnTheCommandLineMustExist) {
  const fs::path missing = dir / "nowhere" / "mine.json";
  Outcome o = run({"--settings", missing.string()});
  EXPECT_EQ(o.code, 1);
  EXPECT_FALSE(o.state.has_value());
  EXPECT_EQ(o.err, "读取配置失败: 读取 settings.json 失败: open " + missing.string() +
                       ": No such file or directory\n");
}

// Each unknown key gets its own warning, in file order, and the known keys are still applied.
// outputFormt is not a known key, so OutputFormat keeps "mrs".
TEST_F(RunTest, UnknownSettingsKeysAreNamedOneLineEach) {
  writeSettings(R"({"outputFormt": "inline", "dns": true, "Extra": 1})");
  Outcome o = run({});
  ASSERT_EQ(o.code, 42) << o.err;
  EXPECT_EQ(o.err,
            "settings.json: 未知的键 outputFormt（已忽略）\nsettings.json: 未知的键 Extra（已忽略）\n");
  EXPECT_TRUE(o.state->Settings.DNS);
  EXPECT_EQ(o.state->Settings.OutputFormat, "mrs");
}

// --version anywhere on the line wins. Run prints the version and returns before parsing the
// invalid settings.json or creating credentials.json.
TEST_F(RunTest, VersionReadsNothing) {
  writeSettings("not json");
  Outcome o = run({"--out", "x", "--version", "--dns"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "0.1.0\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(tn::testing::ListDir(cfg), std::vector<std::string>{"settings.json"});
}

// Empty --username= and -p "" do not override the file. --client-version beats TN_CLIENT_VERSION.
// An empty --client-version lets the environment fill in, because the file holds the default
// 1.0.3. TN_USERNAME does not replace a username the file already has.
TEST_F(RunTest, CredentialOptionsAndTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string, std::less<>> env;
    config::Credentials want;
  };
  const std::string id = config::DefaultClientID(), secret = config::DefaultClientSecret();
  const Case kCases[] = {
      {{}, {}, {"file@x", "filepw", id, secret, "1.0.3"}},
      {{"--username=", "-p", ""}, {}, {"file@x", "filepw", id, secret, "1.0.3"}},
      {{"-u", "cli@x", "--password", "clipw"}, {}, {"cli@x", "clipw", id, secret, "1.0.3"}},
      {{"--client-version", "5"},
       {{"TN_CLIENT_VERSION", "7"}},
       {"file@x", "filepw", id, secret, "5"}},
      {{"--client-version="}, {}, {"file@x", "filepw", id, secret, "1.0.3"}},
      {{"--client-version="}, {{"TN_CLIENT_VERSION", "7"}}, {"file@x", "filepw", id, secret, "7"}},
      {{}, {{"TN_USERNAME", "env@x"}}, {"file@x", "filepw", id, secret, "1.0.3"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Rewritten for every case, since a run may rewrite the file, for example to seal its plain
    // password.
    WriteFile(cfg / "credentials.json",
              R"({"username": "file@x", "password": "filepw", "clientVersion": "1.0.3"})");
    // The whole map is replaced, so no variable carries over from an earlier case.
    sys.env = c.env;
    Outcome o = run(c.args);
    ASSERT_EQ(o.code, 42) << o.err;
    EXPECT_EQ(o.state->Credentials, c.want);
  }
}

TEST_F(RunTest, CredentialProblems) {
  WriteFile(cfg / "credentials.json", "[]");
  Outcome o = run({});
  EXPECT_EQ(o.code, 1);
  // Checked with ends_with because other warnings, such as the missing settings.json, come first
  // on stderr.
  EXPECT_TRUE(
      o.err.ends_with("读取凭证失败: 解析 credentials.json 失败: 应为 JSON 对象，实际是数组\n"))
      << o.err;

  // A password this user cannot open is dropped with one warning; an option still works.
  WriteFile(cfg / "credentials.json", R"({"username": "u", "password": "tnsealed:v1:AAAA"})");
  o = run({});
  ASSERT_EQ(o.code, 42) << o.err;
  EXPECT_EQ(o.state->Credentials.Password, "");
  EXPECT_TRUE(
      o.err.ends_with("警告: credentials.json 中的 password "
                      "无法解密（可能来自其他用户或密钥已丢失），已按空值处理\n"))
      << o.err;
  o = run({"-p", "typed"});
  EXPECT_EQ(o.state->Credentials.Password, "typed");
}

// Changes the working folder for one scope.
class InFolder {
 public:
  explicit InFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A relative --config-dir is made absolute against the working folder, and its trailing slash is
// dropped. A relative --settings or --credentials path is kept exactly as given, and "a/../b" is
// normalised to work/b. The credentials file is created wherever its path resolves.
TEST_F(RunTest, RelativeFolderAndFilePaths) {
  const fs::path work = dir / "work";
  WriteFile(work / "other.json", R"({"group": "auto"})");
  InFolder in(work);
  Outcome o = run({"--config-dir", "cfg/", "--settings", "other.json"});
  ASSERT_EQ(o.code, 42) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.state->Settings.Group, "auto");
  EXPECT_EQ(o.state->Paths.Dir, (work / "cfg").string());
  EXPECT_EQ(o.state->Paths.Settings, "other.json");
  EXPECT_EQ(o.state->Paths.Credentials, (work / "cfg" / "credentials.json").string());
  EXPECT_TRUE(fs::exists(work / "cfg" / "credentials.json"));

  o = run({"--config-dir", "a/../b", "--credentials", "c.json"});
  ASSERT_EQ(o.code, 42) << o.err;
  EXPECT_EQ(o.state->Paths.Settings, (work / "b" / "settings.json").string());
  EXPECT_EQ(o.state->Paths.Credentials, "c.json");
  EXPECT_TRUE(fs::exists(work / "c.json"));
}

// The working folder is deleted while it is current, so a relative --config-dir cannot be resolved
// and Run exits with 1.
TEST_F(RunTest, ConfigDirThatCannotBeMadeAbsolute) {
  const fs::path gone = dir / "gone";
  fs::create_directories(gone);
  InFolder in(gone);
  fs::remove(gone);
  Outcome o = run({"--config-dir", "cfg"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("配置目录非法: getwd: ")) << o.err;
  // An absolute one needs no working folder.
  o = run({"--config-dir", (dir / "abs").string()});
  EXPECT_EQ(o.code, 42) << o.err;
}

}  // namespace
}  // namespace tn::cmd
