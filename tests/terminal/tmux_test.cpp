// End-to-end: the real program's terminal UI in a detached tmux session of its own (no
// terminal needed), against the loopback test service. Every wait is bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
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

// Line editing, echo and the signal keys are back after the program ended.
void expectSaneModes(const std::string& stty) {
  std::istringstream words(stty);
  const std::vector<std::string> modes{std::istream_iterator<std::string>(words), {}};
  for (const char* mode : {"icanon", "echo", "isig", "icrnl"}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode << "\n" << stty;
  }
}

class TmuxTest : public ::testing::Test {
 protected:
  std::vector<std::string> args(const TestServer& server, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {(BuildDir() / "tnexport").string(), "--config-dir",
                                  (dir / "cfg").string(), "--base-url", server.BaseURL()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Fills the empty login form and presses Enter.
  static void login(const Tmux& t, const std::string& password) {
    ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
    // The address arrives as a bracketed paste, whose line break stays text instead of
    // pressing Enter; the password as typed keys.
    t.tmux({"set-buffer", "user@example.com\n"});
    t.tmux({"paste-buffer", "-p", "-t", "ui"});
    ASSERT_TRUE(t.WaitFor("邮箱  user@example.com")) << t.Screen();
    EXPECT_EQ(t.Screen().find("请填写邮箱和密码"), std::string::npos) << t.Screen();
    t.Keys({"Tab"});
    t.Type(password);
    t.Keys({"Enter"});
  }

  TempDir dir;
};

TEST_F(TmuxTest, LoginShowsTheSpinnerThenTheNodes) {
  Scenario sc = SmallScenario();
  sc.Latency = 300ms;
  TestServer server(sc);
  Tmux t(dir, args(server));
  login(t, "secret-pass");
  ASSERT_TRUE(t.WaitFor("正在登录并拉取订阅/节点 ...")) << t.Screen();
  EXPECT_NE(t.Screen().find("Esc 取消"), std::string::npos);
  ASSERT_TRUE(t.WaitFor("已选 4/4")) << t.Screen();
  EXPECT_NE(t.Screen().find("TarnHaven → Clash  v0.1.0   节点 4  订阅 2"), std::string::npos);
  // The save box was ticked: the account is stored, the password protected.
  const std::string creds = ReadFile(dir / "cfg" / "credentials.json");
  EXPECT_NE(creds.find("user@example.com"), std::string::npos);
  EXPECT_EQ(creds.find("secret-pass"), std::string::npos);
  t.Keys({"q"});
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

TEST_F(TmuxTest, KeysReachTheScreensByTheirNames) {
  TestServer server(SmallScenario());
  Tmux t(dir, args(server, {"--username", "ser@example.com", "--password", "secret-pass"}));
  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  t.Keys({"BTab"});
  ASSERT_TRUE(t.WaitFor("> [ 登录 ]")) << t.Screen();
  t.Keys({"BTab"});
  ASSERT_TRUE(t.WaitFor("> 保存账号到 credentials.json  [x]")) << t.Screen();
  t.Keys({"Space"});
  ASSERT_TRUE(t.WaitFor("> 保存账号到 credentials.json  [ ]")) << t.Screen();
  t.Keys({"Tab", "Tab"});
  t.Keys({"Home"});
  t.Type("u");
  ASSERT_TRUE(t.WaitFor("> 邮箱  user@example.com")) << t.Screen();
  t.Keys({"End", "BSpace"});
  ASSERT_TRUE(t.WaitFor("> 邮箱  user@example.co")) << t.Screen();
  t.Type("m");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("已选 4/4")) << t.Screen();
  t.Keys({"End"});
  ASSERT_TRUE(t.WaitFor(">✔  tls-2")) << t.Screen();
  t.Keys({"PPage"});
  ASSERT_TRUE(t.WaitFor(">✔  ss-1")) << t.Screen();
  t.Keys({"Down", "Space"});
  ASSERT_TRUE(t.WaitFor("已选 3/4")) << t.Screen();
  t.Keys({"q"});
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  // The save box was cleared: no account was written.
  EXPECT_EQ(ReadFile(dir / "cfg" / "credentials.json").find("user@example.com"), std::string::npos);
}

TEST_F(TmuxTest, RefusedLoginComesBackAsTheErrorLine) {
  TestServer server(SmallScenario());
  Tmux t(dir, args(server));
  login(t, "wrong-pass");
  ASSERT_TRUE(t.WaitFor("\n! ")) << t.Screen();
  const std::string screen = t.Screen();
  EXPECT_NE(screen.find("[ 登录 ]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Tab 切换  Enter 登录  Ctrl+C 退出"), std::string::npos) << screen;
  EXPECT_FALSE(fs::exists(dir / "cfg" / "credentials.json") &&
               ReadFile(dir / "cfg" / "credentials.json").find("user@example.com") !=
                   std::string::npos);
}

TEST_F(TmuxTest, EscOnASlowLoadingScreenCancels) {
  Scenario sc = SmallScenario();
  sc.Latency = 20s;
  TestServer server(sc);
  Tmux t(dir, args(server));
  login(t, "secret-pass");
  ASSERT_TRUE(t.WaitFor("正在登录并拉取订阅/节点 ...")) << t.Screen();
  t.Keys({"Escape"});
  // Well before the service would answer.
  ASSERT_TRUE(t.WaitFor("! 已取消", 5s)) << t.Screen();
  EXPECT_NE(t.Screen().find("[ 登录 ]"), std::string::npos);
}

TEST_F(TmuxTest, CtrlCDuringAFetchQuitsAtOnceAndRestoresTheTerminal) {
  Scenario sc = SmallScenario();
  sc.Latency = 20s;
  TestServer server(sc);
  Tmux t(dir, args(server));
  login(t, "secret-pass");
  ASSERT_TRUE(t.WaitFor("正在登录并拉取订阅/节点 ...")) << t.Screen();
  EXPECT_EQ(t.Format("#{alternate_on}"), "1");
  t.Keys({"C-c"});
  ASSERT_TRUE(t.WaitFor("EXIT=0", 5s)) << t.Screen();
  EXPECT_EQ(t.Format("#{alternate_on}"), "0");
  EXPECT_EQ(t.Format("#{cursor_flag}"), "1");
  expectSaneModes(t.SttyAfterExit());
}

TEST_F(TmuxTest, AFatalSignalStillRestoresTheTerminal) {
  TestServer server(SmallScenario());
  Tmux t(dir, args(server));
  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  const pid_t pid = t.Pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(t.WaitFor("EXIT=143", 5s)) << t.Screen();
  EXPECT_EQ(t.Format("#{alternate_on}"), "0");
  EXPECT_EQ(t.Format("#{cursor_flag}"), "1");
  expectSaneModes(t.SttyAfterExit());
}

TEST_F(TmuxTest, NarrowTerminalShowsTheSizeMessageUntilItGrows) {
  TestServer server(SmallScenario());
  Tmux t(dir, args(server), 79, 30);
  ASSERT_TRUE(t.WaitFor("终端太小：当前 79x30，至少需要 80x24。请调整窗口或按 Ctrl+C 退出。"))
      << t.Screen();
  EXPECT_EQ(t.Screen().find("TarnHaven"), std::string::npos);
  t.tmux({"resize-window", "-t", "ui", "-x", "100", "-y", "30"});
  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  t.Keys({"C-c"});
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

TEST_F(TmuxTest, RedirectedOutputGetsTheConsoleMessage) {
  TestServer server(SmallScenario());
  Tmux t(dir, args(server), 100, 30, " > " + shellQuote((dir / "out.txt").string()));
  ASSERT_TRUE(t.WaitFor("EXIT=1")) << t.Screen();
  EXPECT_NE(t.Screen().find("tnexport 需要交互式终端；脚本化导出请用 --headless"),
            std::string::npos)
      << t.Screen();
  EXPECT_EQ(ReadFile(dir / "out.txt"), "");
}

TEST_F(TmuxTest, DebugLogIsAppendedOrItsFailureEndsTheProgram) {
  TestServer server(SmallScenario());
  const fs::path missing = dir / "no-such-folder" / "debug.log";
  {
    Tmux t(dir, args(server, {"--debug-log", missing.string()}));
    ASSERT_TRUE(t.WaitFor("EXIT=1")) << t.Screen();
    EXPECT_NE(t.Screen().find("错误: 打开调试日志失败: error opening file for logging: open " +
                              missing.string() + ": "),
              std::string::npos)
        << t.Screen();
    EXPECT_EQ(t.Screen().find("[ 登录 ]"), std::string::npos);
  }
  TempDir run;
  const fs::path log = run / "debug.log";
  WriteFile(log, "earlier line\n");
  Tmux t(run, args(server, {"--debug-log", log.string()}));
  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  t.Keys({"C-c"});
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  const std::string text = ReadFile(log);
  ASSERT_TRUE(text.starts_with("earlier line\ntnexport ")) << text;
  EXPECT_NE(text.find("terminal UI ended\n"), std::string::npos) << text;
}

// A service that echoes the request gets no token onto the error line or into the log.
TEST_F(TmuxTest, AnAnswerEchoingTheTokenShowsItNowhere) {
  Scenario sc = SmallScenario();
  sc.Faults = {Fault{.Path = "/api/service",
                     .Status = 500,
                     .Body = "your header was {authorization}",
                     .ContentType = "text/plain",
                     .Echo = true}};
  TestServer server(sc);
  const fs::path log = dir / "debug.log";
  Tmux t(dir, args(server, {"--debug-log", log.string()}));
  login(t, "secret-pass");
  ASSERT_TRUE(t.WaitFor("\n! ")) << t.Screen();
  const std::string screen = t.Screen();
  t.Keys({"C-c"});
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("your header was Bearer <redacted>"), std::string::npos) << text;
  ASSERT_FALSE(server.Tokens().empty());
  for (const std::string& token : server.Tokens()) {
    EXPECT_EQ(screen.find(token), std::string::npos) << screen;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
  }
}

TEST_F(TmuxTest, ColourAndScreenOptions) {
  TestServer server(SmallScenario());
  struct Case {
    std::vector<std::string> flags;
    bool colour;
    const char* altScreen;
  };
  const Case kCases[] = {
      {{}, true, "1"},
      {{"--no-color"}, false, "1"},
      {{"--no-alt-screen"}, true, "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags.empty() ? "defaults" : c.flags[0]);
    TempDir run;
    std::vector<std::string> a = args(server, c.flags);
    Tmux t(run, a);
    ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
    const std::string styled = t.ScreenWithStyles();
    EXPECT_EQ(styled.find("38;5;205") != std::string::npos, c.colour) << styled;
    EXPECT_EQ(styled.find("\x1b[1m") != std::string::npos ||
                  styled.find(";1m") != std::string::npos ||
                  styled.find("[1;") != std::string::npos,
              true)
        << "bold stays: " << styled;
    EXPECT_EQ(t.Format("#{alternate_on}"), c.altScreen);
    t.Keys({"C-c"});
    EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  }
}

}  // namespace
}  // namespace tn::testing
