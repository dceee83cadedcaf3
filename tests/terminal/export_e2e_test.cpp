// End-to-end: the whole interactive export with the built program in a detached tmux session
// of its own, against the loopback test service. Every wait is bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"
#include "testserver.h"
#include "tmux.h"

namespace tn::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InteractiveExport, SearchSelectChangeTheFormatAndWrite) {
  TempDir dir;
  Scenario sc = SmallScenario();
  // A node without a password is left out with a warning.
  sc.Nodes["svc-ss"] = NodeList({{.Alias = "ss-1", .Host = "198.51.100.1", .Port = 8388},
                                 {.Alias = "ss-2", .Host = "198.51.100.2", .Port = 8388},
                                 {.Alias = "ss-broken", .Host = "198.51.100.3", .Password = ""}});
  TestServer server(sc);
  const fs::path cfg = dir / "cfg";
  const fs::path out = dir / "my out" / "clash test.yaml";
  fs::create_directories(out.parent_path());
  Tmux t(dir,
         {(BuildDir() / "tnexport").string(), "--config-dir", cfg.string(), "--base-url",
          server.BaseURL()},
         120, 32, "", /*joinWrapped=*/false);

  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  t.Paste("user@example.com");
  t.Keys({"Tab"});
  t.Type("secret-pass");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("已选 4/4")) << t.Screen();

  // Search for the tls nodes and untick the first one.
  t.Type("/tls");
  ASSERT_TRUE(t.WaitFor("输入搜索词  Enter 应用  Esc 清除")) << t.Screen();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("搜索: tls  匹配 2 · 第 1 行\n")) << t.Screen();
  EXPECT_EQ(t.Screen().find("ss-1"), std::string::npos);
  t.Keys({"Space"});
  ASSERT_TRUE(t.WaitFor("已选 3/4")) << t.Screen();

  // The options: a new path with spaces, the single-file format, Enter.
  t.Type("e");
  ASSERT_TRUE(t.WaitFor("导出选项")) << t.Screen();
  t.Keys({"C-u"});
  t.Paste(out.string());
  for (int i = 0; i < 8; ++i) t.Keys({"Tab"});
  t.Keys({"Space"});
  ASSERT_TRUE(t.WaitFor("> 输出格式  ( ) MRS  (•) 单 YAML")) << t.Screen();
  t.Keys({"Enter"});

  ASSERT_TRUE(t.WaitFor("✔ 导出完成")) << t.Screen();
  const std::string done = t.Screen();
  EXPECT_NE(done.find("  文件  " + out.string() + "\n"), std::string::npos) << done;
  EXPECT_NE(done.find("  格式  单 YAML\n"), std::string::npos) << done;
  EXPECT_NE(done.find("  节点  3（ss 2 / tls 1）\n"), std::string::npos) << done;
  EXPECT_NE(done.find("  跳过  1   去重 0   警告 1\n"), std::string::npos) << done;
  EXPECT_NE(done.find("按 w 查看警告明细"), std::string::npos) << done;

  // The file holds the selected nodes only.
  const std::string yaml = ReadFile(out);
  for (const char* alias : {"ss-1", "ss-2", "tls-2"}) {
    EXPECT_NE(yaml.find(alias), std::string::npos) << alias;
  }
  EXPECT_EQ(yaml.find("tls-1"), std::string::npos);
  EXPECT_EQ(yaml.find("ss-broken"), std::string::npos);
  EXPECT_TRUE(ListDir(out.parent_path()) == std::vector<std::string>{"clash test.yaml"});

  // The settings of the export are saved; the password is stored only in protected form.
  const std::string settings = ReadFile(cfg / "settings.json");
  EXPECT_NE(settings.find("\"outputFormat\": \"inline\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("clash test.yaml"), std::string::npos) << settings;
  const std::string creds = ReadFile(cfg / "credentials.json");
  EXPECT_NE(creds.find("user@example.com"), std::string::npos) << creds;
  EXPECT_NE(creds.find("\"password\": \"tnsealed:v1:"), std::string::npos) << creds;
  EXPECT_EQ(creds.find("secret-pass"), std::string::npos) << creds;

  // The warnings, "q" back to the result, "q" again quits.
  t.Type("w");
  ASSERT_TRUE(t.WaitFor("警告（1）")) << t.Screen();
  EXPECT_NE(t.Screen().find("  • ss-broken: "), std::string::npos) << t.Screen();
  t.Type("q");
  ASSERT_TRUE(t.WaitFor("q 退出  r 重新拉取  w 警告  o 打开目录")) << t.Screen();
  t.Type("q");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// Logs in with the small account and opens the export options.
void loginAndOpenOptions(const Tmux& t) {
  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("已选 ")) << t.Screen();
  t.Type("e");
  ASSERT_TRUE(t.WaitFor("导出选项")) << t.Screen();
}

std::vector<std::string> programArgs(const fs::path& cfg, const TestServer& server,
                                     std::vector<std::string> more = {}) {
  std::vector<std::string> a = {(BuildDir() / "tnexport").string(),
                                "--config-dir",
                                cfg.string(),
                                "--base-url",
                                server.BaseURL(),
                                "--output-format",
                                "inline"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// "~/" typed into the output field is the home folder: no folder named "~" appears in the
// working folder, and settings.json keeps the expanded path.
TEST(InteractiveExport, TildeInTheOutputFieldIsTheHomeFolder) {
  TempDir dir;
  TestServer server(SmallScenario());
  const fs::path cfg = dir / "cfg";
  Tmux t(dir,
         programArgs(cfg, server, {"--username", "user@example.com", "--password", "secret-pass"}));
  loginAndOpenOptions(t);
  t.Keys({"C-u"});
  t.Type("~/exports/clash.yaml");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("✔ 导出完成")) << t.Screen();
  const fs::path written = dir / "home" / "exports" / "clash.yaml";
  EXPECT_NE(t.Screen().find("  文件  " + written.string()), std::string::npos) << t.Screen();
  EXPECT_TRUE(fs::exists(written));
  EXPECT_FALSE(fs::exists(dir / "~"));
  const std::string settings = ReadFile(cfg / "settings.json");
  EXPECT_NE(settings.find("\"out\": \"" + written.string() + "\""), std::string::npos) << settings;
  t.Type("q");
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// SIGTERM or SIGHUP while the file is written: the export finishes its file, no temporary
// file stays beside it (each holds every proxy password), the terminal is given back and
// the exit code is the signal's. Ctrl+C there says that it finishes the file first.
TEST(InteractiveExport, EndingDuringAnExportLeavesNoTemporaryFile) {
  TestServer server(DemoScenario({.Subscriptions = 4, .Nodes = 40000}));
  struct Case {
    int sig;  // 0: Ctrl+C
    const char* exit;
  };
  for (const Case c : {Case{SIGTERM, "EXIT=130"}, Case{SIGHUP, "EXIT=129"}, Case{0, "EXIT=0"}}) {
    SCOPED_TRACE(c.exit);
    TempDir dir;
    const fs::path out = dir / "out" / "clash.yaml";
    Tmux t(dir, programArgs(dir / "cfg", server,
                            {"--out", out.string(), "--username", "demo@example.com", "--password",
                             "demo-password"}));
    ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
    t.Keys({"Enter"});
    ASSERT_TRUE(t.WaitFor("已选 ", 60s)) << t.Screen();
    t.Type("e");
    ASSERT_TRUE(t.WaitFor("导出选项")) << t.Screen();
    t.Keys({"Enter"});
    ASSERT_TRUE(t.WaitFor("正在写入")) << t.Screen();
    if (c.sig != 0) {
      ASSERT_EQ(::kill(t.Pid(), c.sig), 0);
    } else {
      t.Keys({"C-c"});
    }
    ASSERT_TRUE(t.WaitFor(c.exit, 30s)) << t.Screen();
    ExpectTerminalRestored(t);
    // The new file whole, and nothing else beside it.
    EXPECT_EQ(ListDir(out.parent_path()), std::vector<std::string>{"clash.yaml"});
    const std::string yaml = ReadFile(out);
    EXPECT_NE(yaml.find("proxies:"), std::string::npos);
    EXPECT_TRUE(yaml.ends_with("\n"));
  }
}

}  // namespace
}  // namespace tn::testing
