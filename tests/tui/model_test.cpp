/*
 * Drives an AppModel only through Update messages and checks the commands each message returns,
 * the screen it lands on and the text of the frame it draws. Driver owns one model built from
 * sampleOptions and keeps only the commands of the latest message, so each check reads what that
 * single message produced. reach replays the usual path (login, fetch answer, export form, export
 * answer) to put a fresh model on the screen a case starts from. Fetch answers must carry the Seq
 * of the StartFetch they belong to, which fetchSeq reads from the commands just returned. Frames
 * are compared as plain text, whole or line by line through lines().
 */
#include "tui/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend/service.h"
#include "config/settings.h"
#include "lines.h"
#include "tui/textinput.h"

namespace tn::tui {
namespace {

// ---- Fixture: a model driven by messages, and readable commands ----

const char* cmdName(const Cmd& c) {
  // Indexed by the variant's alternative index, so the order of these names has to follow the
  // order of Cmd's alternatives, one name per alternative.
  static constexpr const char* kNames[] = {
      "fetch",         "export", "cancel", "tick",   "save-credentials",
      "save-settings", "reveal", "quit",   "discard"};
  return kNames[c.index()];
}

// Turns a command list into names so EXPECT_EQ can compare whole lists and print them readably; an
// empty list gives an empty vector, which is how "no command" is asserted.
std::vector<std::string> names(const Cmds& cmds) {
  std::vector<std::string> out;
  for (const Cmd& c : cmds) out.push_back(cmdName(c));
  return out;
}

// Returns the first command of type T. When there is none it records a non-fatal failure and hands
// back a default-built T, one static per T, so the caller's later checks still run, against
// default fields.
template <class T>
const T& only(const Cmds& cmds) {
  for (const Cmd& c : cmds) {
    if (const T* t = std::get_if<T>(&c)) return *t;
  }
  ADD_FAILURE() << "no such command";
  static const T kNone{};
  return kNone;
}

// Host is built from alias before alias is moved into Alias; moving it earlier would leave Host as
// just ".example.net".
model::Node node(std::string alias, std::string service, std::string type) {
  model::Node n;
  n.ServiceID = std::move(service);
  n.Type = std::move(type);
  n.Host = alias + ".example.net";
  n.Port = 443;
  n.Password = "pw";
  n.Cipher = "aes-256-gcm";
  n.Alias = std::move(alias);
  n.PlanName = "Plan";
  return n;
}

// Two subscriptions and three nodes: "a" (s1, ss), "b" (s1, tls), "c" (s2, ss). The checks lean on
// these numbers: the header's 3 nodes and 2 subscriptions, Skipped 2 in the export stats and the
// single warning.
std::shared_ptr<const backend::FetchResult> sampleResult() {
  auto res = std::make_shared<backend::FetchResult>();
  res->Subscriptions.resize(2);
  res->Subscriptions[0].ServiceID = "s1";
  res->Subscriptions[0].PlanName = "Plan A";
  res->Subscriptions[1].ServiceID = "s2";
  res->Subscriptions[1].PlanName = "Plan B";
  res->Nodes = {node("a", "s1", "ss"), node("b", "s1", "tls"), node("c", "s2", "ss")};
  res->Stats.Skipped = 2;
  res->Stats.Duplicated = 1;
  res->Stats.AddWarning("Plan B", "节点列表读取失败");
  return res;
}

// The six-character password gives six bullets on the login frame, SaveCreds ticks the save box,
// and the second and third Paths are where SaveSettings and SaveCredentials are expected to write.
Options sampleOptions() {
  Options o;
  o.Settings = config::DefaultSettings();
  o.Settings.Out = "out.yaml";
  o.Credentials.Username = "user@example.com";
  o.Credentials.Password = "secret";
  o.Credentials.ClientID = "cid";
  o.Paths = {"/cfg", "/cfg/settings.json", "/cfg/credentials.json"};
  o.SaveCreds = true;
  return o;
}

// Builds a progress event; Finished over Count is what the waiting screen shows, e.g. 3 and 8 give
// "3/8".
backend::FetchEvent event(backend::FetchEvent::Kind what, std::size_t finished, std::size_t count) {
  backend::FetchEvent ev;
  ev.What = what;
  ev.Finished = finished;
  ev.Count = count;
  return ev;
}

// A key by name; the two-field form Key{text, true} used elsewhere carries literal text that ends
// up in the focused input.
Key key(std::string name) { return Key{std::move(name)}; }

// An error result of the fetch answer's type, for FetchDone messages that fail.
base::Result<std::shared_ptr<const backend::FetchResult>> failed(std::string text) {
  return std::unexpected(base::Error(std::move(text)));
}

// Each Driver is independent; `last` is overwritten by every message, so commands of earlier
// messages are gone once another is sent.
struct Driver {
  AppModel m{sampleOptions()};
  Cmds last;

  // Returns itself so messages can be chained, e.g. d.press("e").press("enter").
  Driver& send(const Msg& msg) {
    last = m.Update(msg);
    return *this;
  }
  Driver& press(const std::string& name) { return send(key(name)); }
  // Only meaningful right after a message that started a fetch; otherwise only() fails the check
  // and the default Seq comes back.
  std::uint64_t fetchSeq() const { return only<StartFetch>(last).Seq; }

  // Brings the model to a screen along the ordinary road.
  Driver& reach(Screen s) {
    // Screens lie on one path from Login; each step stops as soon as the wanted screen is reached,
    // and Warnings branches off the node list with "w".
    if (s == Screen::Login) return *this;
    press("enter");
    if (s == Screen::Loading) return *this;
    // The answer carries the Seq of the fetch just started, so the model accepts it instead of
    // dropping it as stale.
    send(FetchDone{fetchSeq(), sampleResult()});
    if (s == Screen::Nodes) return *this;
    if (s == Screen::Warnings) return press("w");
    press("e");
    if (s == Screen::Options) return *this;
    press("enter");
    if (s == Screen::Exporting) return *this;
    // The export answer succeeds, which lands on Done; any screen not matched above also ends here
    // after the whole path.
    send(ExportDone{std::string("/work/out.yaml"), model::Stats{}});
    if (s == Screen::Done) return *this;
    return *this;
  }
};

// The frame of the model's current view as one string, lines joined by PlainText.
std::string plain(AppModel& m) { return PlainText(m.View()); }

// ---- The screen flow ----

TEST(AppModel, ScreenFlow) {
  // All messages of `trigger` are sent in order, but `cmds` is checked against the commands of the
  // last one only.
  struct Case {
    const char* name;
    Screen from;
    std::vector<Msg> trigger;
    Screen to;
    std::vector<std::string> cmds;  // of the last message
    std::string errMsg;
  };
  // A fresh Driver's first fetch has Seq 1, so the FetchDone{1, ...} answers on Loading are
  // accepted, while the same Seq on Nodes or Done arrives after the screen left Loading and
  // changes nothing. The two blank-field cases leave a lone blank in the address or an empty
  // password and expect the form to stay with its message. On Exporting, Esc, q and Ctrl+C give no
  // command: an export is not cancelled.
  const Case kCases[] = {
      {"login enter", Screen::Login, {key("enter")}, Screen::Loading, {"fetch", "tick"}, ""},
      {"login enter, blank e-mail",
       Screen::Login,
       {key("ctrl+a"), key("ctrl+k"), key(" "), key("enter")},
       Screen::Login,
       {},
       "请填写邮箱和密码"},
      {"login enter, empty password",
       Screen::Login,
       {key("tab"), key("ctrl+u"), key("enter")},
       Screen::Login,
       {},
       "请填写邮箱和密码"},
      {"loading esc", Screen::Loading, {key("esc")}, Screen::Login, {"cancel"}, "已取消"},
      {"loading other key", Screen::Loading, {key("q")}, Screen::Loading, {}, ""},
      {"loading fetch failed",
       Screen::Loading,
       {FetchDone{1, failed("登录失败: HTTP 400")}},
       Screen::Login,
       {},
       "登录失败: HTTP 400"},
      {"loading fetch done",
       Screen::Loading,
       {FetchDone{1, sampleResult()}},
       Screen::Nodes,
       {"save-credentials"},
       ""},
      {"nodes e", Screen::Nodes, {key("e")}, Screen::Options, {}, ""},
      {"nodes e, nothing selected",
       Screen::Nodes,
       {key("n"), key("e")},
       Screen::Nodes,
       {},
       "没有勾选任何节点"},
      {"nodes w", Screen::Nodes, {key("w")}, Screen::Warnings, {}, ""},
      {"nodes q", Screen::Nodes, {key("q")}, Screen::Nodes, {"quit"}, ""},
      {"options esc", Screen::Options, {key("esc")}, Screen::Nodes, {}, ""},
      {"options enter", Screen::Options, {key("enter")}, Screen::Exporting, {"export", "tick"}, ""},
      {"exporting esc", Screen::Exporting, {key("esc")}, Screen::Exporting, {}, ""},
      {"exporting q", Screen::Exporting, {key("q")}, Screen::Exporting, {}, ""},
      {"exporting failed",
       Screen::Exporting,
       {ExportDone{std::unexpected(base::Error("写入失败")), {}}},
       Screen::Options,
       {},
       ""},
      {"exporting done",
       Screen::Exporting,
       {ExportDone{std::string("/o.yaml"), {}}},
       Screen::Done,
       {"save-settings"},
       ""},
      {"done r", Screen::Done, {key("r")}, Screen::Loading, {"fetch", "tick"}, ""},
      {"done w", Screen::Done, {key("w")}, Screen::Warnings, {}, ""},
      {"done o", Screen::Done, {key("o")}, Screen::Done, {"reveal"}, ""},
      {"done esc", Screen::Done, {key("esc")}, Screen::Done, {}, ""},
      {"done q", Screen::Done, {key("q")}, Screen::Done, {"quit"}, ""},
      {"warnings q", Screen::Warnings, {key("q")}, Screen::Nodes, {}, ""},
      {"warnings esc", Screen::Warnings, {key("esc")}, Screen::Nodes, {}, ""},
      {"login ctrl+c", Screen::Login, {key("ctrl+c")}, Screen::Login, {"cancel", "quit"}, ""},
      {"loading ctrl+c", Screen::Loading, {key("ctrl+c")}, Screen::Loading, {"cancel", "quit"}, ""},
      {"search ctrl+c",
       Screen::Nodes,
       {key("/"), key("ctrl+c")},
       Screen::Nodes,
       {"cancel", "quit"},
       ""},
      {"exporting ctrl+c", Screen::Exporting, {key("ctrl+c")}, Screen::Exporting, {}, ""},
      {"done ctrl+c", Screen::Done, {key("ctrl+c")}, Screen::Done, {"cancel", "quit"}, ""},
      {"late fetch answer on nodes",
       Screen::Nodes,
       {FetchDone{1, failed("x")}},
       Screen::Nodes,
       {},
       ""},
      {"late export answer on done",
       Screen::Done,
       {ExportDone{std::unexpected(base::Error("x")), {}}},
       Screen::Done,
       {},
       ""},
  };
  // Every case starts from a new Driver, so no state of a previous case leaks into the next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.reach(c.from);
    // ASSERT_EQ returns from the whole TEST body, so a case that cannot reach its screen ends the
    // remaining cases too.
    ASSERT_EQ(d.m.CurrentScreen(), c.from);
    for (const Msg& msg : c.trigger) d.send(msg);
    EXPECT_EQ(d.m.CurrentScreen(), c.to);
    EXPECT_EQ(names(d.last), c.cmds);
    EXPECT_EQ(d.m.ErrMsg(), c.errMsg);
  }
}

// The export error goes onto the form's ErrText and into the drawn form, while ScreenFlow expects
// the model's own ErrMsg to stay empty for the same failure.
TEST(AppModel, FailedExportShowsItsErrorOnTheForm) {
  Driver d;
  d.reach(Screen::Exporting).send(ExportDone{std::unexpected(base::Error("写入 /x 失败")), {}});
  ASSERT_TRUE(d.m.Form());
  EXPECT_EQ(d.m.Form()->ErrText, "写入 /x 失败");
  EXPECT_NE(plain(d.m).find("写入 /x 失败"), std::string::npos);
}

// The keys clear the address, type it with blanks around it, move to the password, clear and type
// it, move to focus 2 and tick the sub-user box with a space, then submit. Only the address is
// trimmed.
TEST(AppModel, LoginSendsTheTrimmedAddressAndTheUntrimmedPassword) {
  Driver d;
  d.press("ctrl+u").send(Key{"  me@example.org ", true}).press("tab").press("ctrl+u");
  d.send(Key{" pass word ", true}).press("tab").press(" ").press("enter");
  ASSERT_EQ(d.m.CurrentScreen(), Screen::Loading);
  const StartFetch& f = only<StartFetch>(d.last);
  EXPECT_EQ(f.Credentials.Username, "me@example.org");
  EXPECT_EQ(f.Credentials.Password, " pass word ");
  EXPECT_EQ(f.Credentials.ClientID, "cid");
  EXPECT_TRUE(f.Settings.SubUser);
  EXPECT_FALSE(f.Stop.stop_requested());
  EXPECT_EQ(d.m.Status(), "正在登录并拉取订阅/节点 ...");
}

// The first fetch is cancelled and a second started; answers tagged with the first Seq must change
// neither the screen nor the progress line.
TEST(AppModel, StaleFetchAnswersAreDropped) {
  Driver d;
  d.press("enter");
  const StartFetch first = only<StartFetch>(d.last);
  d.press("esc");
  ASSERT_EQ(names(d.last), std::vector<std::string>{"cancel"});
  // Equal tokens mean the cancel command holds the very stop state the first fetch was started
  // with, so requesting stop through it reaches that fetch.
  EXPECT_EQ(only<CancelFetch>(d.last).Stop.get_token(), first.Stop.get_token());
  only<CancelFetch>(d.last).Stop.request_stop();  // what the driver does with it
  EXPECT_TRUE(first.Stop.stop_requested());

  d.press("enter");
  const StartFetch second = only<StartFetch>(d.last);
  EXPECT_GT(second.Seq, first.Seq);
  EXPECT_FALSE(second.Stop.stop_requested());  // a fresh context, not the cancelled one

  // The abandoned fetch ends while the new one runs: neither its result nor its progress counts.
  d.send(FetchProgress{first.Seq, event(backend::FetchEvent::Kind::Listed, 0, 9)});
  d.send(FetchDone{first.Seq, sampleResult()});
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Loading);
  EXPECT_EQ(plain(d.m).find("0/9"), std::string::npos);
  d.send(FetchDone{second.Seq, failed("HTTP 401")});
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Login);
  EXPECT_EQ(d.m.ErrMsg(), "HTTP 401");
}

// After Esc the late failure of the same fetch arrives; the model stays on Login and ErrMsg still
// holds the cancel text.
TEST(AppModel, CancelledFetchFailingLateKeepsTheCancelNotice) {
  Driver d;
  d.press("enter");
  const std::uint64_t seq = d.fetchSeq();
  d.press("esc").send(FetchDone{seq, failed("已取消")});
  EXPECT_EQ(d.m.ErrMsg(), "已取消");
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Login);
}

// Ctrl+C while loading cancels through the same stop state as the StartFetch, as Esc does.
TEST(AppModel, CtrlCCancelsTheRunningFetch) {
  Driver d;
  d.press("enter");
  const StartFetch f = only<StartFetch>(d.last);
  d.press("ctrl+c");
  only<CancelFetch>(d.last).Stop.request_stop();
  EXPECT_TRUE(f.Stop.stop_requested());
}

// Before the refetch the cursor moves to "b", "b" is unticked and the type filter is changed;
// after the new answer the untick survives while cursor and type filter return to 0.
TEST(AppModel, RefetchUsesAFreshContextAndResetsTheBrowser) {
  Driver d;
  d.reach(Screen::Nodes).press("down").press(" ").press("t");
  d.press("e").press("enter").send(ExportDone{std::string("/o.yaml"), {}});
  d.press("r");
  const StartFetch f = only<StartFetch>(d.last);
  EXPECT_EQ(d.m.Status(), "正在重新拉取订阅/节点 ...");
  const auto before = d.m.Nodes().Res();
  d.send(FetchDone{f.Seq, sampleResult()});
  ASSERT_EQ(d.m.CurrentScreen(), Screen::Nodes);
  // The previous result is let go elsewhere: freeing it takes longer than a frame.
  EXPECT_EQ(names(d.last), (std::vector<std::string>{"discard", "save-credentials"}));
  // Discard's Data is read back as a ResultIndex so the released result can be compared with the
  // one the browser held before the refetch.
  const auto* old = static_cast<const ResultIndex*>(only<Discard>(d.last).Data.get());
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->Res, before);
  EXPECT_EQ(d.m.Nodes().SelectedCount(), 2);  // "b", unticked at the export, stays so
  EXPECT_FALSE(d.m.Nodes().Selected(1));
  EXPECT_EQ(d.m.Nodes().Cursor(), 0);
  EXPECT_EQ(d.m.Nodes().TypeIdx(), 0);
}

// Three tabs put the focus on the save box (index 3) and the space unticks it; with the box off,
// the fetch answer returns no command at all.
TEST(AppModel, CredentialsAreSavedOnlyWhileTheBoxIsTicked) {
  Driver ticked;
  ticked.reach(Screen::Nodes);
  const SaveCredentials& s = only<SaveCredentials>(ticked.last);
  EXPECT_EQ(s.Path, "/cfg/credentials.json");
  EXPECT_EQ(s.Credentials.Username, "user@example.com");

  Driver unticked;
  unticked.press("tab").press("tab").press("tab").press(" ").press("enter");
  unticked.send(FetchDone{unticked.fetchSeq(), sampleResult()});
  EXPECT_EQ(unticked.m.CurrentScreen(), Screen::Nodes);
  EXPECT_TRUE(unticked.last.empty());
}

// A failed save only sets a prefixed notice; the screen flow is unaffected, and a later successful
// save leaves the notice as it was.
TEST(AppModel, FailedSavesShowANoticeAndTheFlowGoesOn) {
  Driver d;
  d.reach(Screen::Nodes);
  d.send(SaveDone{SaveDone::What::Credentials, std::unexpected(base::Error("磁盘已满"))});
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Nodes);
  EXPECT_EQ(d.m.Notice(), "保存凭证失败: 磁盘已满");
  d.press("e").press("enter").send(ExportDone{std::string("/o.yaml"), {}});
  d.send(SaveDone{SaveDone::What::Settings, std::unexpected(base::Error("只读"))});
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Done);
  EXPECT_EQ(d.m.Notice(), "保存设置失败: 只读");
  d.send(SaveDone{SaveDone::What::Settings, {}});
  EXPECT_EQ(d.m.Notice(), "保存设置失败: 只读");  // never cleared while the program runs
}

// Selection and the type filter both narrow the export: "b" is unticked, the filter shows only
// "ss", and the command's rows resolve to "a" and "c" in list order. Skipped and the warning come
// from the fetch stats, not from the two exported nodes.
TEST(AppModel, ExportTakesTheSelectedNodesAndSavesTheSettingsAfterwards) {
  Driver d;
  d.press("tab").press("tab").press(" ").press("enter");  // sub-user ticked on the form
  d.send(FetchDone{d.fetchSeq(), sampleResult()});
  d.press("down").press(" ");  // "b" (tls) unselected
  d.press("t");                // only "ss" shown: "a" and "c", both still selected
  d.press("e").press("enter");
  ASSERT_EQ(d.m.CurrentScreen(), Screen::Exporting);
  // The command names the rows; the nodes are copied where it runs, off the UI thread.
  const StartExport& e = only<StartExport>(d.last);
  ASSERT_TRUE(e.Res);
  const std::vector<model::Node> nodes = NodesAt(*e.Res, e.Rows);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].Alias, "a");
  EXPECT_EQ(nodes[1].Alias, "c");
  const model::Stats stats = ExportStatsOf(e.Res.get(), nodes);
  EXPECT_EQ(stats.Kept, 2);
  EXPECT_EQ(stats.TypeSS, 2);
  EXPECT_EQ(stats.TypeTLS, 0);
  EXPECT_EQ(stats.Skipped, 2);
  EXPECT_EQ(stats.Warnings.size(), 1u);
  EXPECT_EQ(d.m.Status(), "正在写入 out.yaml ...");

  d.send(ExportDone{std::string("/work/out.yaml"), stats, "与上次相比：新增 1，移除 0，变更 2"});
  const SaveSettings& s = only<SaveSettings>(d.last);
  // The comparison text sent with the export answer is drawn on a line of its own, indented by two
  // spaces.
  EXPECT_NE(plain(d.m).find("\n  与上次相比：新增 1，移除 0，变更 2\n"), std::string::npos);
  EXPECT_EQ(s.Path, "/cfg/settings.json");
  EXPECT_TRUE(s.Settings.SubUser);
  EXPECT_EQ(d.m.DonePath(), "/work/out.yaml");
  EXPECT_EQ(d.m.DoneStats().Kept, 2);
  d.press("o");
  EXPECT_EQ(only<Reveal>(d.last).Path, "/work/out.yaml");
}

// Init schedules one tick; on Login that tick returns nothing, so the chain stops. Each run of a
// waiting screen has its own Tick: the current one redraws the spinner and schedules the next, an
// earlier one is ignored.
TEST(AppModel, SpinnerTicksOnlyOnTheWaitingScreens) {
  Driver d;
  const Cmds init = d.m.Init();
  ASSERT_EQ(names(init), std::vector<std::string>{"tick"});
  const Tick first = std::get<ScheduleTick>(init[0]).Msg;
  d.send(first);
  EXPECT_TRUE(d.last.empty());  // login: the spinner stops

  d.press("enter");
  const Tick run = only<ScheduleTick>(d.last).Msg;
  const std::string before = plain(d.m);
  d.send(run);
  EXPECT_EQ(names(d.last), std::vector<std::string>{"tick"});
  EXPECT_NE(plain(d.m), before);
  d.send(first);  // a tick of the earlier run neither moves the spinner nor starts a second chain
  EXPECT_TRUE(d.last.empty());
}

// ---- The frame ----

TEST(AppModel, FrameOfTheLoginScreen) {
  // The focus marker "> " sits on the address, six bullets stand for the six-character password,
  // and the save box is ticked from SaveCreds.
  Driver d;
  EXPECT_EQ(plain(d.m),
            "TarnHaven → Clash  v0.1.0\n"
            "\n"
            "> 邮箱  user@example.com \n"
            "  密码  ••••••\n"
            "  子账号（oauth/sub-user/token）  [ ]\n"
            "  保存账号到 credentials.json  [x]\n"
            "\n"
            "  [ 登录 ]\n"
            "\n"
            "\n"
            "Tab 切换  Enter 登录  Ctrl+C 退出");
  EXPECT_EQ(d.m.Width(), 100);  // laid out for 100x30 before the first size message
  EXPECT_EQ(d.m.Height(), 30);
  const Frame f = d.m.View();
  // Style checks by span: title and version in the header, the focused field's value, an unfocused
  // value and the footer.
  EXPECT_EQ(f[0][0].St, Style::Title);
  EXPECT_EQ(f[0][1].St, Style::Dim);
  EXPECT_EQ(f[2][1].St, Style::Focus);
  EXPECT_EQ(f[3][1].St, Style::Plain);
  EXPECT_EQ(f.back()[0].St, Style::Dim);
}

// Focus indices run 0 address, 1 password, 2 sub-user box, 3 save box, 4 button; Tab and Shift+Tab
// wrap around (five tabs return to 0, one Shift+Tab from 0 gives 4), arrows do nothing. The
// sub-user box is mirrored into the options' settings; letters on a box neither type nor quit.
TEST(AppModel, LoginKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int focus;
    bool subUser, save;
    std::string email;
  };
  const Case kCases[] = {
      {"tab moves on", {"tab"}, 1, false, true, "user@example.com"},
      {"tab wraps to the e-mail",
       {"tab", "tab", "tab", "tab", "tab"},
       0,
       false,
       true,
       "user@example.com"},
      {"shift+tab wraps to the button", {"shift+tab"}, 4, false, true, "user@example.com"},
      {"arrows do not move the focus",
       {"tab", "tab", "down", "up", "right"},
       2,
       false,
       true,
       "user@example.com"},
      {"space on the sub-user box",
       {"shift+tab", "shift+tab", "shift+tab", " "},
       2,
       true,
       true,
       "user@example.com"},
      {"space on the save box",
       {"shift+tab", "shift+tab", " "},
       3,
       false,
       false,
       "user@example.com"},
      {"space on the button", {"shift+tab", " "}, 4, false, true, "user@example.com"},
      {"space in the e-mail", {" ", "x"}, 0, false, true, "user@example.com x"},
      {"letters on a box", {"tab", "tab", "x", "q"}, 2, false, true, "user@example.com"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Driver d;
    for (const std::string& k : c.keys) d.press(k);
    EXPECT_EQ(d.m.Login().Focus(), c.focus);
    EXPECT_EQ(d.m.Login().SubUser(), c.subUser);
    EXPECT_EQ(d.m.Opts().Settings.SubUser, c.subUser);
    EXPECT_EQ(d.m.Login().Save(), c.save);
    EXPECT_EQ(d.m.Login().EmailInput().Value(), c.email);
    EXPECT_EQ(d.m.CurrentScreen(), Screen::Login);
  }
}

// Enter submits from each of the five focus positions and leaves the focus where it was.
TEST(AppModel, EnterOnAnyItemSubmitsWithoutMovingTheFocus) {
  for (int focus = 0; focus < 5; ++focus) {
    SCOPED_TRACE(focus);
    Driver d;
    for (int i = 0; i < focus; ++i) d.press("tab");
    d.press("enter");
    EXPECT_EQ(d.m.CurrentScreen(), Screen::Loading);
    EXPECT_EQ(d.m.Login().Focus(), focus);
  }
}

// Typing 205 characters into the address keeps the first 200.
TEST(AppModel, CharacterLimitOfTheLoginInputs) {
  Driver d;
  d.press("ctrl+u").send(Key{std::string(205, 'a'), true});
  EXPECT_EQ(d.m.Login().EmailInput().Value().size(), 200u);
}

// Either side below the minimum is enough: 79x30 and 100x23 show the size message, 80x24 draws the
// normal frame. Keys are still handled behind the message, as the Enter at 79x30 shows.
TEST(AppModel, SizeMessageBelow80x24) {
  struct Case {
    int w, h;
    bool small;
  };
  for (const Case c : {Case{79, 30, true}, Case{100, 23, true}, Case{80, 24, false}}) {
    Driver d;
    d.send(Resize{c.w, c.h});
    const std::string text = plain(d.m);
    if (c.small) {
      EXPECT_EQ(text, "终端太小：当前 " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                          "，至少需要 80x24。请调整窗口或按 Ctrl+C 退出。");
    } else {
      EXPECT_TRUE(text.starts_with("TarnHaven → Clash")) << text;
    }
  }
  Driver d;  // keys keep working under the size message
  d.send(Resize{79, 30}).press("enter");
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Loading);
}

// After Listed (0 of 8) and ServiceDone (3 of 8) the status row shows "3/8"; the hint appears both
// under the status and in the footer.
TEST(AppModel, WaitingScreensShowStatusProgressAndTheirHints) {
  Driver d;
  d.press("enter");
  const std::uint64_t seq = d.fetchSeq();
  d.send(FetchProgress{seq, event(backend::FetchEvent::Kind::Listed, 0, 8)});
  d.send(FetchProgress{seq, event(backend::FetchEvent::Kind::ServiceDone, 3, 8)});
  Frame f = d.m.View();
  EXPECT_EQ(PlainText({f[2]}), "⣾  正在登录并拉取订阅/节点 ... 3/8");
  EXPECT_EQ(PlainText({f[4]}), "Esc 取消");
  EXPECT_EQ(PlainText({f.back()}), "Esc 取消  ? 帮助");

  d.send(FetchDone{seq, sampleResult()}).press("e").press("enter");
  f = d.m.View();
  EXPECT_EQ(PlainText({f[2]}), "⣾  正在写入 out.yaml ...");
  // An export cannot be cancelled, so its screen offers no Esc.
  EXPECT_EQ(plain(d.m).find("Esc"), std::string::npos);
  EXPECT_EQ(PlainText({f.back()}), "正在写入，请稍候 ...");
}

// "n" unticks everything so "e" sets the error; the error line, the save notice, a blank and then
// the footer follow each other in that order.
TEST(AppModel, HeaderCountsAndTheErrorAndNoticeLines) {
  Driver d;
  d.reach(Screen::Nodes);
  d.send(SaveDone{SaveDone::What::Credentials, std::unexpected(base::Error("x"))});
  d.press("n").press("e");
  const Frame f = d.m.View();
  EXPECT_EQ(PlainText({f[0]}), "TarnHaven → Clash  v0.1.0   节点 3  订阅 2");
  const std::string text = PlainText(f);
  const std::size_t err = text.find("\n! 没有勾选任何节点\n保存凭证失败: x\n\n↑↓ 移动");
  EXPECT_NE(err, std::string::npos) << text;

  // A failed re-fetch keeps the old counts in the header.
  d.press("a").press("e").press("enter").send(ExportDone{std::string("/o"), {}}).press("r");
  // The refetch fails, and the header still counts the previous result's 3 nodes and 2
  // subscriptions.
  d.send(FetchDone{d.fetchSeq(), failed("HTTP 500")});
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Login);
  EXPECT_EQ(PlainText({d.m.View()[0]}), "TarnHaven → Clash  v0.1.0   节点 3  订阅 2");
}

// Keeps the sample's subscriptions, stats and warning and replaces the nodes with `count` "ss"
// nodes of s1 named n0, n1, ...
std::shared_ptr<const backend::FetchResult> manyNodes(int count) {
  auto res = std::make_shared<backend::FetchResult>(*sampleResult());
  res->Nodes.clear();
  for (int i = 0; i < count; ++i) res->Nodes.push_back(node("n" + std::to_string(i), "s1", "ss"));
  return res;
}

// "?" (or F1) shows every key of the screen; any key closes it again and does nothing else.
// On the login form and where a text input has the keyboard, "?" is typed.
TEST(AppModel, KeyHelpOnEveryScreenButTheLoginForm) {
  // `before` holds keys pressed after reaching the screen, such as "/" to open the search input or
  // two tabs to leave the path field.
  struct Case {
    const char* name;
    Screen screen;
    std::vector<std::string> before;
    std::string key;
    const char* title;  // nullptr: no help
    const char* aKey;   // a line of the help: "keys|what they do"
  };
  // "?" opens no help on Login or where an input has focus (search, options path), while F1 opens
  // it there too.
  const Case kCases[] = {
      {"login", Screen::Login, {}, "?", nullptr, nullptr},
      {"login f1", Screen::Login, {}, "f1", nullptr, nullptr},
      {"loading", Screen::Loading, {}, "?", "按键：拉取中", "Esc|取消拉取，回到登录"},
      {"nodes", Screen::Nodes, {}, "?", "按键：节点列表", "s|按订阅筛选（轮换）"},
      {"nodes f1", Screen::Nodes, {}, "f1", "按键：节点列表", "q / Ctrl+C|退出"},
      {"search", Screen::Nodes, {"/"}, "?", nullptr, nullptr},
      {"search f1", Screen::Nodes, {"/"}, "f1", "按键：搜索", "Enter|应用搜索"},
      {"options path", Screen::Options, {}, "?", nullptr, nullptr},
      {"options path f1", Screen::Options, {}, "f1", "按键：导出选项", "Enter|开始导出"},
      {"options box", Screen::Options, {"tab", "tab"}, "?", "按键：导出选项", "Esc|返回节点列表"},
      {"exporting", Screen::Exporting, {}, "?", "按键：导出中", "Ctrl+C|写完文件后退出"},
      {"done", Screen::Done, {}, "?", "按键：导出完成", "o|打开输出文件所在目录"},
      {"warnings", Screen::Warnings, {}, "?", "按键：警告", "PgUp PgDn|翻页"},
  };
  // Any key closes the help without reaching the screen, so the frame must come back exactly as it
  // was before "?".
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.reach(c.screen);
    for (const std::string& k : c.before) d.press(k);
    const std::string before = plain(d.m);
    d.press(c.key);
    EXPECT_TRUE(d.last.empty());
    EXPECT_EQ(d.m.HelpShown(), c.title != nullptr);
    if (c.title == nullptr) continue;
    const std::string text = plain(d.m);
    EXPECT_NE(text.find(std::string("\n") + c.title + "\n"), std::string::npos) << text;
    // aKey is split at '|': the row must start with two blanks, the keys and two blanks, and end
    // with two blanks and the description, whatever padding lies between.
    const std::string keys(c.aKey, std::strchr(c.aKey, '|'));
    const std::string what(std::strchr(c.aKey, '|') + 1);
    const std::vector<std::string> rows = lines(d.m.View());
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& r) {
      return r.starts_with("  " + keys + "  ") && r.ends_with("  " + what);
    })) << text;
    EXPECT_TRUE(text.ends_with("\n任意键返回")) << text;
    d.press("q");  // closes the help and neither quits nor leaves the screen
    EXPECT_FALSE(d.m.HelpShown());
    EXPECT_TRUE(d.last.empty());
    EXPECT_EQ(d.m.CurrentScreen(), c.screen);
    EXPECT_EQ(plain(d.m), before);
  }

  // The help of a waiting screen goes when the screen does, and does not come back with it.
  Driver d;
  d.press("enter");
  const std::uint64_t seq = d.fetchSeq();
  d.press("?");
  ASSERT_TRUE(d.m.HelpShown());
  d.send(FetchDone{seq, sampleResult()});
  EXPECT_FALSE(d.m.HelpShown());
  d.press("w").press("q").press("e").press("enter").send(ExportDone{std::string("/o"), {}});
  d.press("r");
  EXPECT_EQ(d.m.CurrentScreen(), Screen::Loading);
  EXPECT_FALSE(d.m.HelpShown());
}

// Wrapped error and notice lines take rows from the page, so the whole footer stays.
TEST(AppModel, ErrorAndNoticeLinesWrapAndKeepTheFooter) {
  // At 80x24 with 40 nodes the list fills the page, so rows for the wrapped error and notice must
  // come out of the list while the blank row and both footer rows stay at 21 to 23.
  Driver d;
  d.send(Resize{80, 24});
  d.press("enter").send(FetchDone{d.fetchSeq(), manyNodes(40)});
  d.send(SaveDone{SaveDone::What::Credentials,
                  std::unexpected(base::Error(
                      "open /home/someone/.config/tnexport/credentials.json.tmp-abcdefghij: "
                      "No space left on device"))});
  d.press("n").press("e");
  const std::vector<std::string> got = lines(d.m.View());
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(got[21], "");
  EXPECT_EQ(got[22], "↑↓ 移动  Space 勾选  a/n 全选/取消  / 搜索  s 订阅  t 类型");
  EXPECT_EQ(got[23], "f 规则  e 导出  w 警告  q 退出  ? 帮助");
  const auto bang = std::find(got.begin(), got.end(), "! 没有勾选任何节点");
  ASSERT_NE(bang, got.end());
  std::string notice;
  // Joins the notice's wrapped rows, from the one after the error line up to row 20, with blanks,
  // the blank each break stands in for.
  for (auto it = bang + 1; it != got.begin() + 21; ++it)
    notice += (notice.empty() ? "" : " ") + *it;
  EXPECT_EQ(notice,
            "保存凭证失败: open /home/someone/.config/tnexport/credentials.json.tmp-abcdefghij: "
            "No space left on device");
  EXPECT_EQ(bang[-1], "");  // the page gave way: the body's own last line is there
  // Every row, wrapped ones included, fits the 80 columns by display width.
  for (const std::string& l : got) EXPECT_LE(DisplayWidth(l), 80) << l;

  // A long error on the login form: continued lines are indented, no character is split.
  Driver login;
  login.send(Resize{80, 24}).press("enter");
  login.send(
      FetchDone{login.fetchSeq(),
                failed("登录请求失败: POST \"http://127.0.0.1:9/oauth/token\": "
                       "无法连接到 127.0.0.1 端口 9：连接被拒绝（服务未启动或被防火墙拦截）")});
  const std::vector<std::string> err = lines(login.m.View());
  const auto first = std::find_if(err.begin(), err.end(),
                                  [](const std::string& l) { return l.starts_with("! "); });
  ASSERT_NE(first, err.end());
  EXPECT_EQ(*first,
            "! 登录请求失败: POST \"http://127.0.0.1:9/oauth/token\": 无法连接到 127.0.0.1 端口");
  EXPECT_EQ(first[1], "  9：连接被拒绝（服务未启动或被防火墙拦截）");
  EXPECT_EQ(err.back(), "Tab 切换  Enter 登录  Ctrl+C 退出");
}

// Down to 20x5 the size message wraps and keeps the minimum size and Ctrl+C whole.
TEST(AppModel, SizeMessageWrapsOnSmallTerminals) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{79, 30}, Case{60, 20}, Case{40, 10}, Case{20, 5}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Driver d;
    d.send(Resize{c.w, c.h});
    const std::vector<std::string> got = lines(d.m.View());
    EXPECT_LE(got.size(), static_cast<std::size_t>(c.h));
    std::string joined;
    for (const std::string& l : got) {
      EXPECT_LE(DisplayWidth(l), c.w) << l;
      joined += l;
    }
    // A line break takes the place of a blank.
    std::string want = "终端太小：当前 " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                       "，至少需要 80x24。请调整窗口或按 Ctrl+C 退出。";
    std::erase(want, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, want);
    const auto onOneLine = [&](const std::string& word) {
      return std::any_of(got.begin(), got.end(),
                         [&](const std::string& l) { return l.find(word) != std::string::npos; });
    };
    EXPECT_TRUE(onOneLine("80x24"));
    EXPECT_TRUE(onOneLine("Ctrl+C"));
  }
}

// Ctrl+C or SIGTERM/SIGHUP during an export: the file is finished (the screen says so), then
// the program quits; elsewhere a signal quits at once. The exit code is the signal's.
TEST(AppModel, EndingDuringAnExportFinishesTheFileFirst) {
  // During an export, Ctrl+C or a Terminate message returns no command at once and only sets the
  // status; the export answer then brings save-settings (only if it succeeded) and quit. On other
  // screens the same message cancels and quits at once. The exit code is 0 for Ctrl+C and the
  // Terminate value otherwise.
  struct Case {
    const char* name;
    Screen screen;
    Msg msg;
    bool exportFails;
    std::vector<std::string> cmds, afterExport;
    int exitCode;
  };
  const Case kCases[] = {
      {"ctrl+c", Screen::Exporting, key("ctrl+c"), false, {}, {"save-settings", "quit"}, 0},
      {"sigterm", Screen::Exporting, Terminate{130}, false, {}, {"save-settings", "quit"}, 130},
      {"sighup", Screen::Exporting, Terminate{129}, false, {}, {"save-settings", "quit"}, 129},
      {"failed export", Screen::Exporting, Terminate{130}, true, {}, {"quit"}, 130},
      {"sigterm on nodes", Screen::Nodes, Terminate{130}, false, {"cancel", "quit"}, {}, 130},
      {"sighup while loading", Screen::Loading, Terminate{129}, false, {"cancel", "quit"}, {}, 129},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Driver d;
    d.reach(c.screen).send(c.msg);
    EXPECT_EQ(names(d.last), c.cmds);
    if (c.screen == Screen::Exporting) {
      EXPECT_EQ(d.m.Status(), "正在完成导出…");
      EXPECT_NE(plain(d.m).find("正在完成导出…"), std::string::npos);
      d.press("ctrl+c");  // a second Ctrl+C changes nothing
      EXPECT_TRUE(d.last.empty());
      if (c.exportFails) {
        d.send(ExportDone{std::unexpected(base::Error("写入失败")), {}});
      } else {
        d.send(ExportDone{std::string("/o.yaml"), {}});
      }
      EXPECT_EQ(names(d.last), c.afterExport);
    }
    EXPECT_EQ(d.m.ExitCode(), c.exitCode);
  }
}

// A failed reveal sets a prefixed error that is drawn as a "! " line; a later successful reveal
// clears it.
TEST(AppModel, RevealFailureIsShown) {
  Driver d;
  d.reach(Screen::Done).press("o");
  EXPECT_EQ(names(d.last), std::vector<std::string>{"reveal"});
  d.send(RevealDone{std::unexpected(base::Error("未找到 xdg-open"))});
  EXPECT_EQ(d.m.ErrMsg(), "无法打开目录：未找到 xdg-open");
  EXPECT_NE(plain(d.m).find("\n! 无法打开目录：未找到 xdg-open\n"), std::string::npos);
  d.press("o").send(RevealDone{});
  EXPECT_EQ(d.m.ErrMsg(), "");
}

// "~/" in the output field is the home folder: in the export and in the saved settings.
TEST(AppModel, HomeInTheOutputPath) {
  Options o = sampleOptions();
  o.Home = "/home/me";
  // Aggregate initialisation replaces the default model with one built from these options.
  Driver d{AppModel(o), {}};
  d.reach(Screen::Options);
  d.press("ctrl+u").send(Key{"~/x/clash.yaml", true}).press("enter");
  ASSERT_EQ(d.m.CurrentScreen(), Screen::Exporting);
  EXPECT_EQ(only<StartExport>(d.last).Settings.Out, "/home/me/x/clash.yaml");
  d.send(ExportDone{std::string("/home/me/x/clash.yaml"), {}});
  EXPECT_EQ(only<SaveSettings>(d.last).Settings.Out, "/home/me/x/clash.yaml");
}

// A fetch answer that brings the browser's index (made beside the fetch, through the node
// rules) is installed as it is; one without is put through the rules and indexed here.
TEST(AppModel, FetchAnswerWithItsIndex) {
  const auto res = manyNodes(5);
  for (bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex);
    Driver d;
    d.press("enter");
    const auto index = IndexResult(res);
    d.send(FetchDone{d.fetchSeq(), res, withIndex ? index : nullptr});
    ASSERT_EQ(d.m.CurrentScreen(), Screen::Nodes);
    if (withIndex) {
      EXPECT_EQ(d.m.Nodes().Res(), res);
    }
    EXPECT_EQ(d.m.Nodes().SelectedCount(), 5);
    EXPECT_EQ(d.m.Nodes().Res()->Nodes.size(), 5u);
    EXPECT_EQ(plain(d.m).find("没有匹配的节点"), std::string::npos);
  }
  // The index is what the rules kept of the answer: the browser shows it.
  Driver d;
  d.press("enter");
  // An index built from a different two-node result wins over the five-node answer, so the
  // browser's count follows the index.
  d.send(FetchDone{d.fetchSeq(), res, IndexResult(manyNodes(2))});
  EXPECT_EQ(d.m.Nodes().SelectedCount(), 2);
}

}  // namespace
}  // namespace tn::tui
