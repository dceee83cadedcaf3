// End-to-end: the real program's terminal UI in a detached tmux session of its own (no
// terminal needed), against the loopback test service. Every wait is bounded.

#include "tmux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"
#include "testserver.h"

namespace tn::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture for the end-to-end tests: each test gets a fresh TempDir, and `args` builds the
// program's command line against a TestServer. The helpers take the `Tmux` session and server as
// arguments, so one test can start several sessions.
class TmuxTest : public ::testing::Test {
 protected:
  // Builds the command line: the built tnexport binary, a config folder under the fixture's `dir`,
  // the server's base URL, then `more`. The config folder stays under `dir` even when the session
  // itself runs in another TempDir, as the looping tests do.
  std::vector<std::string> args(const TestServer& server, std::vector<std::string> more = {}) {
    std::vector<std::string> a = {(BuildDir() / "tnexport").string(), "--config-dir",
                                  (dir / "cfg").string(), "--base-url", server.BaseURL()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  // Fills the empty login form and presses Enter.
  static void login(const Tmux& t, const std::string& password) {
    // The login button only shows once the form has been drawn; keys sent earlier could be lost.
    ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
    // The address arrives as a bracketed paste, whose line break stays text instead of
    // pressing Enter; the password as typed keys.
    t.tmux({"set-buffer", "user@example.com\n"});
    // `-p` makes tmux wrap the buffer in bracketed-paste markers only if the program has turned
    // that mode on.
    t.tmux({"paste-buffer", "-p", "-t", "ui"});
    // The address must be in the field before Tab is sent; otherwise the focus could move while
    // the paste is still being handled.
    ASSERT_TRUE(t.WaitFor("邮箱  user@example.com")) << t.Screen();
    // The trailing newline of the paste must not have submitted the form; a submit with an empty
    // password would show this warning.
    EXPECT_EQ(t.Screen().find("请填写邮箱和密码"), std::string::npos) << t.Screen();
    // Tab moves from the address to the password field. The focus order is address, password, save
    // box, login button, and it wraps around.
    t.Keys({"Tab"});
    t.Type(password);
    t.Keys({"Enter"});
  }

  TempDir dir;
};

// The 300 ms latency keeps the loading screen up long enough to catch it. The test then checks the
// node list, the header counts (4 nodes, 2 subscriptions) and the saved credentials file.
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
  // The password text must not appear in plain form in the stored file.
  EXPECT_EQ(creds.find("secret-pass"), std::string::npos);
  t.Keys({"q"});
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

TEST_F(TmuxTest, KeysReachTheScreensByTheirNames) {
  TestServer server(SmallScenario());
  // The username is given without its first letter, so the later Home + "u" step can prove that
  // Home reached the start of the field.
  Tmux t(dir, args(server, {"--username", "ser@example.com", "--password", "secret-pass"}));
  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  // The focus starts on the address field. BTab wraps back to the login button, and a second BTab
  // reaches the save box.
  t.Keys({"BTab"});
  ASSERT_TRUE(t.WaitFor("> [ 登录 ]")) << t.Screen();
  t.Keys({"BTab"});
  ASSERT_TRUE(t.WaitFor("> 保存账号到 credentials.json  [x]")) << t.Screen();
  t.Keys({"Space"});
  ASSERT_TRUE(t.WaitFor("> 保存账号到 credentials.json  [ ]")) << t.Screen();
  // Tab from the save box goes to the login button, and a second Tab wraps to the address field.
  // Home then puts the cursor before "ser@…".
  t.Keys({"Tab", "Tab"});
  t.Keys({"Home"});
  t.Type("u");
  ASSERT_TRUE(t.WaitFor("> 邮箱  user@example.com")) << t.Screen();
  // BSpace after End removes the final "m", which shows the cursor is at the end; typing "m"
  // restores the address before Enter.
  t.Keys({"End", "BSpace"});
  ASSERT_TRUE(t.WaitFor("> 邮箱  user@example.co")) << t.Screen();
  t.Type("m");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("已选 4/4")) << t.Screen();
  // In the node list, End jumps to the last node, tls-2, and PPage goes back to the first, ss-1.
  // Down and Space then untick the second node, so 4/4 becomes 3/4.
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
  // Matching "\n! " requires the error marker at the start of a row, not anywhere in the text.
  ASSERT_TRUE(t.WaitFor("\n! ")) << t.Screen();
  const std::string screen = t.Screen();
  EXPECT_NE(screen.find("[ 登录 ]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Tab 切换  Enter 登录  Ctrl+C 退出"), std::string::npos) << screen;
  // The file may be missing or may exist without the address; both count as nothing stored.
  EXPECT_FALSE(fs::exists(dir / "cfg" / "credentials.json") &&
               ReadFile(dir / "cfg" / "credentials.json").find("user@example.com") !=
                   std::string::npos);
}

TEST_F(TmuxTest, EscOnASlowLoadingScreenCancels) {
  Scenario sc = SmallScenario();
  // The 20 s latency is far longer than the 5 s wait below, so only the Esc key can end the
  // loading screen in time.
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
  // The loading screen is in the alternate screen, so the later restore check really tests that
  // the program switched it back.
  EXPECT_EQ(t.Format("#{alternate_on}"), "1");
  t.Keys({"C-c"});
  ASSERT_TRUE(t.WaitFor("EXIT=0", 5s)) << t.Screen();
  ExpectTerminalRestored(t);
}

// SIGTERM and SIGHUP (the terminal window closing) end the UI with 130 and 129; SIGQUIT
// still kills it, and the terminal is given back either way.
TEST_F(TmuxTest, SignalsEndTheUIAndRestoreTheTerminal) {
  TestServer server(SmallScenario());
  struct Case {
    int sig;
    const char* exit;
  };
  // Each case runs in its own TempDir, which gives it its own tmux socket, pid file and stty file.
  // The expected code for SIGQUIT is 128 + 3, the shell's code for a process killed by that
  // signal.
  for (const Case c :
       {Case{SIGTERM, "EXIT=130"}, Case{SIGHUP, "EXIT=129"}, Case{SIGQUIT, "EXIT=131"}}) {
    SCOPED_TRACE(c.sig);
    TempDir run;
    Tmux t(run, args(server));
    ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
    // The pid file is written by the `sh` that then execs the program, so this is the program's
    // own process id.
    const pid_t pid = t.Pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, c.sig), 0);
    ASSERT_TRUE(t.WaitFor(c.exit, 5s)) << t.Screen();
    ExpectTerminalRestored(t);
  }
}

TEST_F(TmuxTest, NarrowTerminalShowsTheSizeMessageUntilItGrows) {
  TestServer server(SmallScenario());
  // A width of 79 is one column under the 80x24 minimum. After the resize the form must appear
  // without a restart.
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
  // Stdout goes to a file while stderr stays on the tmux pane. The program exits 1 with its
  // message and writes nothing to the redirected output.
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
    // Only the part up to ": " is matched; the cause after it comes from the operating system.
    EXPECT_NE(t.Screen().find("错误: 打开调试日志失败: error opening file for logging: open " +
                              missing.string() + ": "),
              std::string::npos)
        << t.Screen();
    EXPECT_EQ(t.Screen().find("[ 登录 ]"), std::string::npos);
  }
  TempDir run;
  const fs::path log = run / "debug.log";
  // The existing line must still lead the log afterwards, which shows the file is opened for
  // appending, not truncated.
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
  // With `Echo` set, the server fills `{authorization}` in the body from the request's header, so
  // the token would reach the error text unless it is redacted.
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
  // The screen is captured while the error is still shown, before Ctrl+C ends the program.
  const std::string screen = t.Screen();
  t.Keys({"C-c"});
  ASSERT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("your header was Bearer <redacted>"), std::string::npos) << text;
  // Without at least one issued token, the loop below would pass without checking anything.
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
    // "38;5;205" is the 256-colour foreground escape for colour 205. It appears only when colours
    // are on, while bold (SGR 1, in any of the three spellings) must stay even with `--no-color`.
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

// A long error line wraps by display cells instead of losing its cause at the right edge,
// and the footer stays on the screen.
TEST_F(TmuxTest, LongErrorLinesWrapAndTheFooterStays) {
  // Nothing listens on port 1: the login fails with a long line that names the address.
  const std::string url = "http://127.0.0.1:1/a-long-path/to-the-account-service/of-this-test/";
  // No TestServer is started here. `joinWrapped` is off, so the capture keeps the rows exactly as
  // displayed at 80 columns.
  Tmux t(dir,
         {(BuildDir() / "tnexport").string(), "--config-dir", (dir / "cfg").string(), "--base-url",
          url, "--username", "user@example.com", "--password", "secret-pass"},
         80, 24, "", /*joinWrapped=*/false);
  ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
  // The username and password are prefilled and the focus starts on the address field, so Enter
  // submits at once.
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitFor("\n! ")) << t.Screen();
  ASSERT_TRUE(t.WaitFor("Tab 切换  Enter 登录  Ctrl+C 退出")) << t.Screen();
  const std::string screen = t.Screen();
  const std::size_t bang = screen.find("\n! ");
  const std::size_t footer = screen.find("\nTab 切换");
  ASSERT_LT(bang, footer) << screen;
  // The error's lines, joined again, hold the whole address and the cause after it.
  std::string error;
  // Only the rows between the error marker's line and the footer line are taken.
  std::istringstream rows(screen.substr(bang + 1, footer - bang - 1));
  for (std::string row; std::getline(rows, row);) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (row.empty()) continue;
    // Continuation rows carry a two-space indent; it is dropped so the joined text matches the URL
    // exactly.
    error += row.starts_with("  ") ? row.substr(2) : row;
  }
  EXPECT_NE(error.find(url), std::string::npos) << screen;
  // Checks that at least five more characters follow the URL, so the cause was not cut off at the
  // right edge.
  EXPECT_GT(error.size(), error.find(url) + url.size() + 4) << "the cause after the address\n"
                                                            << screen;
  t.Keys({"C-c"});
  EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
}

// Down to 20x5 the size message keeps the minimum size and Ctrl+C in view.
TEST_F(TmuxTest, SizeMessageOnATinyTerminal) {
  TestServer server(SmallScenario());
  // Both sizes are below the minimum. Rows are not joined, so the message is checked in separate
  // pieces that survive wrapping at 20 columns.
  for (const auto& [w, h] : {std::pair{60, 20}, std::pair{20, 5}}) {
    SCOPED_TRACE(w);
    TempDir run;
    Tmux t(run, args(server), w, h, "", /*joinWrapped=*/false);
    ASSERT_TRUE(t.WaitFor("Ctrl+C")) << t.Screen();
    const std::string screen = t.Screen();
    EXPECT_NE(screen.find("终端太小"), std::string::npos) << screen;
    EXPECT_NE(screen.find("80x24"), std::string::npos) << screen;
    EXPECT_NE(screen.find("退出。"), std::string::npos) << screen;
    t.Keys({"C-c"});
    EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  }
}

// Home and End work in a text input and in the node list whatever TERM says about them.
TEST_F(TmuxTest, HomeAndEndWhateverTermSays) {
  TestServer server(SmallScenario());
  // The extra env entry comes after the defaults, so it replaces TERM=screen-256color for the
  // program. Each TERM runs the same Home/End steps in a text field and in the node list.
  for (const char* term : {"xterm-256color", "screen-256color", "xterm", "vt220"}) {
    SCOPED_TRACE(term);
    TempDir run;
    Tmux t(run, args(server, {"--username", "ser@example.com", "--password", "secret-pass"}), 100,
           30, "", true, {std::string("TERM=") + term});
    ASSERT_TRUE(t.WaitFor("[ 登录 ]")) << t.Screen();
    t.Keys({"Home"});
    t.Type("u");
    ASSERT_TRUE(t.WaitFor("> 邮箱  user@example.com")) << t.Screen();
    t.Keys({"End"});
    t.Type("m");
    ASSERT_TRUE(t.WaitFor("> 邮箱  user@example.comm")) << t.Screen();
    t.Keys({"BSpace", "Enter"});
    ASSERT_TRUE(t.WaitFor("已选 4/4")) << t.Screen();
    t.Keys({"End"});
    ASSERT_TRUE(t.WaitFor(">✔  tls-2")) << t.Screen();
    t.Keys({"Home"});
    ASSERT_TRUE(t.WaitFor(">✔  ss-1")) << t.Screen();
    t.Keys({"q"});
    EXPECT_TRUE(t.WaitFor("EXIT=0")) << t.Screen();
  }
}

}  // namespace
}  // namespace tn::testing
