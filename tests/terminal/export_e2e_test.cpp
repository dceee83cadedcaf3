// End-to-end: the whole interactive export with the built program in a detached tmux session
// of its own, against the loopback test service. Every wait is bounded.

#include <gtest/gtest.h>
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
  ASSERT_TRUE(t.WaitFor("搜索: tls\n")) << t.Screen();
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

}  // namespace
}  // namespace tn::testing
