/*
 * Implements the application model as a state machine. Update takes one message (a key, resize,
 * tick, fetch progress or result, export, save or reveal result, or terminate) and returns
 * commands for the caller to run: start or cancel a fetch, export, save, reveal, discard an old
 * index, schedule a tick, quit. The screens run Login, Loading, Nodes, then Rules, Options or
 * Warnings, then Exporting and Done. A fetch sequence number filters out results from abandoned
 * fetches, and a spinner run number filters out ticks from earlier spinner chains. View puts
 * together the header, the current screen's body (or the key help), the error and notice lines and
 * the footer, fitted to the terminal height.
 */
#include "tui/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/version.h"
#include "nodes/name.h"
#include "tui/textinput.h"

namespace tn::tui {
namespace {

// Below either size, View shows only a message asking for a larger terminal.
constexpr int kMinWidth = 80;
constexpr int kMinHeight = 24;

// Merges several lambdas into one visitor for std::visit over the message variant.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang before 17 does not deduce it for aggregates

Line dim(std::string text) { return {{std::move(text), Style::Dim}}; }

// The names an export remembers as unticked are kept to this many bytes in all, so that
// settings.json stays far below the size its reader accepts.
constexpr std::size_t kDeselectedBytes = std::size_t{4} << 20;

// A key and what it does, for the key help.
struct KeyHelp {
  const char* keys;
  const char* what;
};

// Each table is the key help for one screen. helpView pads the key column to the widest entry of
// the table.
constexpr KeyHelp kLoadingKeys[] = {{"Esc", "取消拉取，回到登录"}, {"Ctrl+C", "退出"}};
constexpr KeyHelp kNodesKeys[] = {
    {"↑ ↓ / k j", "移动一行"},
    {"PgUp PgDn", "移动 10 行"},
    {"g Home / G End", "第一行 / 最后一行"},
    {"Space", "勾选或取消当前节点"},
    {"a / n", "勾选 / 取消列表里的全部节点"},
    {"/", "搜索别名、主机、分组（空格分开的词都要匹配）"},
    {"Esc", "清除搜索"},
    {"s", "按订阅筛选（轮换）"},
    {"t", "按类型筛选（全部、ss、tls）"},
    {"f", "节点规则（包含、排除、改名）"},
    {"e", "导出选项"},
    {"w", "警告与失败的订阅"},
    {"q / Ctrl+C", "退出"},
};
constexpr KeyHelp kSearchKeys[] = {
    {"Enter", "应用搜索"},
    {"Esc", "清除搜索"},
    {"← → Home End", "移动光标（Ctrl+A、Ctrl+E 同 Home、End）"},
    {"Backspace Delete", "删除一个字符"},
    {"Ctrl+U Ctrl+K Ctrl+W", "删除光标前、光标后、前一个词"},
    {"F1", "本帮助"},
    {"Ctrl+C", "退出"},
};
constexpr KeyHelp kOptionsKeys[] = {
    {"Tab / Shift+Tab", "下一项 / 上一项"},
    {"Space ← →", "切换选项"},
    {"Enter", "开始导出"},
    {"Esc", "返回节点列表"},
    {"~/", "输出文件开头的 ~/ 指主目录"},
    {"F1", "本帮助（? 在输入框外也可）"},
    {"Ctrl+C", "退出"},
};
constexpr KeyHelp kRulesKeys[] = {
    {"Tab / ↑ ↓", "下一项 / 上一项"},
    {"Enter", "应用规则"},
    {"Esc", "返回节点列表"},
    {"F1", "本帮助"},
    {"Ctrl+C", "退出"},
};
constexpr KeyHelp kExportingKeys[] = {{"Ctrl+C", "写完文件后退出"}};
constexpr KeyHelp kDoneKeys[] = {{"r", "重新登录并拉取"},
                                 {"w", "警告与失败的订阅"},
                                 {"o", "打开输出文件所在目录"},
                                 {"q / Ctrl+C", "退出"}};
constexpr KeyHelp kWarningsKeys[] = {
    {"↑ ↓ / k j", "滚动一行"}, {"PgUp PgDn", "翻页"}, {"g Home / G End", "开头 / 末尾"},
    {"q / Esc", "返回"},       {"Ctrl+C", "退出"},
};

}  // namespace

// The login form starts filled in with the stored account and the stored sub-user and save
// choices.
AppModel::AppModel(Options options)
    : opts_(std::move(options)),
      login_(opts_.Credentials.Username, opts_.Credentials.Password, opts_.Settings.SubUser,
             opts_.SaveCreds) {}

Cmds AppModel::Init() { return {firstTick()}; }

// Each new chain increments spinRun_, so ticks still pending from an earlier chain are dropped at
// the check below.
ScheduleTick AppModel::firstTick() { return {Tick{++spinRun_}, kSpinnerInterval}; }

Cmds AppModel::Update(const Msg& msg) {
  Cmds cmds = std::visit(
      Overloaded{
          [&](const Key& k) { return onKey(k); },
          [&](const Resize& r) {
            width_ = r.Width;
            height_ = r.Height;
            return Cmds{};
          },
          [&](const Tick& t) {
            if (t.Run != spinRun_) return Cmds{};  // a tick of an earlier spinner run
            // The frame index advances on every tick of the current run, even on screens that show
            // no spinner.
            spinFrame_ = (spinFrame_ + 1) % 8;
            // Outside Loading and Exporting the chain ends here: no further tick is scheduled.
            if (screen_ != Screen::Loading && screen_ != Screen::Exporting) return Cmds{};
            // The same Tick is rescheduled, so its run number carries on through the chain.
            return Cmds{ScheduleTick{t, kSpinnerInterval}};
          },
          [&](const FetchProgress& p) {
            // Only progress from the fetch being waited on counts. Listed sets "0/N", and each
            // ServiceDone sets "finished/N".
            if (screen_ != Screen::Loading || p.Seq != fetchSeq_) return Cmds{};
            using K = backend::FetchEvent::Kind;
            if (p.Event.What == K::Listed) progress_ = fmt::format("0/{}", p.Event.Count);
            if (p.Event.What == K::ServiceDone) {
              progress_ = fmt::format("{}/{}", p.Event.Finished, p.Event.Count);
            }
            return Cmds{};
          },
          [&](const FetchDone& d) { return onFetchDone(d); },
          [&](const ExportDone& d) { return onExportDone(d); },
          [&](const RevealDone& r) {
            // Only a failure is reported; a successful reveal changes nothing.
            if (!r.Result) {
              errMsg_ = "无法打开目录：" + r.Result.error().Text();
            }
            return Cmds{};
          },
          [&](const Terminate& t) {
            // While an export is writing, Terminate waits for the export to end; otherwise it
            // cancels any fetch and quits with its exit code.
            if (screen_ == Screen::Exporting) return quitAfterExport(t.ExitCode);
            exitCode_ = t.ExitCode;
            return Cmds{CancelFetch{ctx_}, Quit{}};
          },
          [&](const SaveDone& s) {
            // Failed saves show as a notice below the body; a successful save is silent.
            if (!s.Result) {
              notice_ =
                  (s.Which == SaveDone::What::Credentials ? "保存凭证失败: " : "保存设置失败: ") +
                  s.Result.error().Text();
            }
            return Cmds{};
          },
      },
      msg);
  // The help belongs to the screen it was opened on; it does not come back with that screen.
  if (help_ && helpScreen_ != screen_) help_ = false;
  return cmds;
}

// The export is let finish its file (the old one stays whole either way); the UI says so
// and ends when it is done.
Cmds AppModel::quitAfterExport(int exitCode) {
  // Ctrl+C passes 0, which keeps any nonzero code set earlier by Terminate.
  if (exitCode != 0) exitCode_ = exitCode;
  quitWhenExported_ = true;
  // This text replaces the exporting status on the spinner line.
  status_ = "正在完成导出…";
  help_ = false;
  return {};
}

bool AppModel::opensHelp(const Key& key) const {
  // The login screen never opens the help, so "?" is typed into its inputs.
  if (key.Paste || screen_ == Screen::Login) return false;
  if (key.Name == "f1") return true;
  if (key.Name != "?") return false;
  // Where a text input has the keyboard, "?" is typed.
  if (screen_ == Screen::Nodes && browser_.FilterMode()) return false;
  if (screen_ == Screen::Options && opt_ &&
      (opt_->Focus() == OptionsForm::kOut || opt_->Focus() == OptionsForm::kPort)) {
    return false;
  }
  return true;
}

Cmds AppModel::onKey(const Key& key) {
  // Ctrl+C is checked first, so it quits even while the help is open.
  if (!key.Paste && key.Name == "ctrl+c") {
    if (screen_ == Screen::Exporting) return quitAfterExport(0);
    return {CancelFetch{ctx_}, Quit{}};
  }
  // Any key closes the help and does nothing else.
  if (HelpShown()) {
    help_ = false;  // any key closes the help
    return {};
  }
  if (opensHelp(key)) {
    help_ = true;
    helpScreen_ = screen_;
    return {};
  }
  switch (screen_) {
    case Screen::Login:
      return updateLogin(key);
    case Screen::Loading:
      return updateLoading(key);
    case Screen::Nodes:
      return updateNodes(key);
    case Screen::Options:
      return updateOptions(key);
    case Screen::Done:
      return updateDone(key);
    case Screen::Warnings:
      return updateWarnings(key);
    case Screen::Rules:
      return updateRules(key);
    // Apart from Ctrl+C above, keys are ignored while exporting.
    case Screen::Exporting:  // an export cannot be cancelled
      break;
  }
  return {};
}

Cmds AppModel::startFetch(std::string status) {
  status_ = std::move(status);
  progress_.clear();
  screen_ = Screen::Loading;
  // Incrementing fetchSeq_ makes progress and results from every earlier fetch ignored. The
  // spinner starts a fresh chain, and ctx_ lets CancelFetch stop this fetch.
  return {StartFetch{++fetchSeq_, opts_.Settings, opts_.Credentials, ctx_}, firstTick()};
}

Cmds AppModel::updateLogin(const Key& key) {
  switch (login_.Update(key)) {
    case LoginAction::None:
      return {};
    case LoginAction::SubUserToggled:
      // The sub-user box takes effect in the working settings as soon as it is toggled, not only
      // on submit.
      opts_.Settings.SubUser = login_.SubUser();
      return {};
    case LoginAction::Submit:
      break;
  }
  const std::string email = login_.Email();
  // Both fields are required; the e-mail is checked after trimming, the password as typed.
  if (email.empty() || login_.Password().empty()) {
    errMsg_ = "请填写邮箱和密码";
    return {};
  }
  opts_.Credentials.Username = email;
  opts_.Credentials.Password = login_.Password();
  opts_.Settings.SubUser = login_.SubUser();
  errMsg_.clear();
  return startFetch("正在登录并拉取订阅/节点 ...");
}

Cmds AppModel::updateLoading(const Key& key) {
  if (key.Paste || key.Name != "esc") return {};
  // The cancel command takes the current stop source, and ctx_ is then replaced so the next fetch
  // gets one that has not been stopped.
  Cmds cmds{CancelFetch{ctx_}};
  ctx_ = std::stop_source();
  screen_ = Screen::Login;
  status_.clear();
  errMsg_ = "已取消";
  return cmds;
}

Cmds AppModel::onFetchDone(const FetchDone& msg) {
  // A fetch abandoned with Esc may end after a newer one started: only the latest counts.
  if (screen_ != Screen::Loading || msg.Seq != fetchSeq_) return {};
  status_.clear();
  if (!msg.Res) {
    errMsg_ = msg.Res.error().Text();
    screen_ = Screen::Login;
    return {};
  }
  // The raw fetch is kept so rules can be applied to it again later without fetching.
  fetched_ = *msg.Res;
  Cmds cmds;
  // If the rules fail to compile, the error is set and the form returns to login without showing
  // nodes.
  if (!showNodes(false, msg.Index, &cmds)) {
    screen_ = Screen::Login;
    return cmds;
  }
  // Credentials are saved only after a successful fetch and only when the save box is ticked.
  if (login_.Save()) cmds.push_back(SaveCredentials{opts_.Paths.Credentials, opts_.Credentials});
  screen_ = Screen::Nodes;
  errMsg_.clear();
  return cmds;
}

// Shows the fetch through the current rules. With `keepTicks` the nodes unticked before stay
// unticked; without, the names unticked at the last export start unticked.
bool AppModel::showNodes(bool keepTicks, std::shared_ptr<const ResultIndex> index, Cmds* cmds) {
  // If the rules fail to compile, the error is set and the browser keeps its current result.
  base::Result<nodes::Rules> rules = backend::CompileRules(opts_.Settings);
  if (!rules) {
    errMsg_ = rules.error().Text();
    return false;
  }
  std::unordered_set<std::string> untickedKeys;
  // The unticked keys are collected before Install, because Install ticks every node of the new
  // result.
  if (keepTicks && browser_.Res()) {
    const std::vector<model::Node>& shown = browser_.Res()->Nodes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (!browser_.Selected(i)) untickedKeys.insert(shown[i].Key());
    }
  }
  std::shared_ptr<const backend::FetchResult> res;
  // Without an index prepared beside the fetch, the rules are applied here to the raw fetch, or to
  // an empty result if nothing was fetched.
  if (!index || !index->Res) {
    res = std::make_shared<const backend::FetchResult>(
        backend::ApplyRules(fetched_ ? *fetched_ : backend::FetchResult{}, *rules));
    index = IndexResult(res);
  } else {
    // Made beside the fetch, through the same rules: nothing left to do on this thread.
    res = index->Res;
  }
  std::shared_ptr<const ResultIndex> old = browser_.Install(std::move(index));
  // The replaced index is handed back as a Discard command, so it is freed outside this model.
  if (cmds && old && old->Res) cmds->push_back(Discard{std::move(old)});

  statusNote_.clear();
  if (res->Rules) {
    statusNote_ = "规则: 排除 " + GroupDigits(res->Rules->Excluded());
    if (res->Rules->Renamed > 0) statusNote_ += "，改名 " + GroupDigits(res->Rules->Renamed);
  }
  if (keepTicks) {
    for (std::size_t i = 0; i < res->Nodes.size(); ++i) {
      if (untickedKeys.contains(res->Nodes[i].Key())) browser_.SetSelected(i, false);
    }
  } else if (!opts_.Settings.Deselected.empty()) {
    const std::unordered_set<std::string_view> names(opts_.Settings.Deselected.begin(),
                                                     opts_.Settings.Deselected.end());
    std::int64_t unticked = 0;
    for (std::size_t i = 0; i < res->Nodes.size(); ++i) {
      if (!names.contains(nodes::DisplayName(res->Nodes[i]))) continue;
      browser_.SetSelected(i, false);
      ++unticked;
    }
    if (unticked > 0) {
      if (!statusNote_.empty()) statusNote_ += "  ";
      statusNote_ += "已按上次取消勾选 " + GroupDigits(unticked) + " 个";
    }
  }
  return true;
}

// The names of the shown nodes that are not ticked, each once, in node order.
std::vector<std::string> AppModel::untickedNames() const {
  std::vector<std::string> names;
  if (!browser_.Res()) return names;
  std::unordered_set<std::string> seen;
  std::size_t bytes = 0;
  const std::vector<model::Node>& shown = browser_.Res()->Nodes;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (browser_.Selected(i)) continue;
    std::string name = nodes::DisplayName(shown[i]);
    // A name that would push the total past kDeselectedBytes (4 MiB) ends the list; names after it
    // are not kept.
    if (bytes + name.size() > kDeselectedBytes) break;
    // Repeated names are skipped before their bytes are counted.
    if (!seen.insert(name).second) continue;
    bytes += name.size();
    names.push_back(std::move(name));
  }
  return names;
}

Cmds AppModel::updateRules(const Key& key) {
  if (!rulesForm_) return {};
  switch (rulesForm_->Update(key)) {
    case RulesAction::None:
      return {};
    case RulesAction::Back:
      screen_ = Screen::Nodes;
      return {};
    case RulesAction::Apply:
      break;
  }
  // The form builds new settings on top of the current ones. If it fails, its error text stays on
  // the form and the screen does not change.
  base::Result<config::Settings> settings = rulesForm_->Rules(opts_.Settings);
  if (!settings) {
    rulesForm_->ErrText = settings.error().Text();
    return {};
  }
  opts_.Settings = std::move(*settings);
  Cmds cmds;
  // keepTicks keeps the user's unticks across the new rules. If compiling fails, errMsg_ holds the
  // reason and the old list stays on screen.
  showNodes(true, nullptr, &cmds);
  screen_ = Screen::Nodes;
  return cmds;
}

Cmds AppModel::updateNodes(const Key& key) {
  // "f" opens the rules form unless a search is being typed, in which case it goes to the search
  // input.
  if (!key.Paste && key.Name == "f" && !browser_.FilterMode()) {
    // The form is rebuilt each time from the current settings and the raw fetch, so earlier
    // unapplied edits are dropped.
    rulesForm_.emplace(opts_.Settings, fetched_);
    errMsg_.clear();
    screen_ = Screen::Rules;
    return {};
  }
  switch (browser_.Update(key)) {
    case BrowserAction::None:
      break;
    case BrowserAction::OpenOptions:
      // The options form is also rebuilt from the current settings on every opening.
      opt_.emplace(opts_.Settings);
      errMsg_.clear();
      screen_ = Screen::Options;
      break;
    case BrowserAction::NoneSelected:
      errMsg_ = "没有勾选任何节点";
      break;
    case BrowserAction::Warnings:
      warnBack_ = Screen::Nodes;
      // The warnings view always opens scrolled to the top and remembers which screen to return
      // to.
      warnings_.Offset = 0;
      screen_ = Screen::Warnings;
      break;
    case BrowserAction::Quit:
      return {Quit{}};
  }
  return {};
}

Cmds AppModel::updateOptions(const Key& key) {
  if (!opt_) return {};
  switch (opt_->Update(key)) {
    case OptionsAction::None:
      return {};
    case OptionsAction::Back:
      screen_ = Screen::Nodes;
      return {};
    case OptionsAction::Submit:
      break;
  }
  // Home is passed in so the form can resolve an output path that starts with "~/".
  base::Result<config::Settings> settings = opt_->Settings(opts_.Settings, opts_.Home);
  if (!settings) {
    opt_->ErrText = settings.error().Text();
    return {};
  }
  opts_.Settings = std::move(*settings);
  // The names unticked now are stored with the settings, so the next fresh fetch unticks them
  // again.
  opts_.Settings.Deselected = untickedNames();
  screen_ = Screen::Exporting;
  status_ = "正在写入 " + opts_.Settings.Out + " ...";
  // The export gets the shared result and the selected row indexes rather than copies of the
  // nodes, and the spinner starts a fresh chain.
  return {StartExport{browser_.Res(), browser_.SelectedRows(), opts_.Settings}, firstTick()};
}

Cmds AppModel::onExportDone(const ExportDone& msg) {
  // An export result arriving outside the Exporting screen is ignored.
  if (screen_ != Screen::Exporting) return {};
  status_.clear();
  if (!msg.Path) {
    // A failed export returns to the options with the error shown on the form, or quits if Ctrl+C
    // or Terminate came during the export.
    if (opt_) opt_->ErrText = msg.Path.error().Text();
    screen_ = Screen::Options;
    if (quitWhenExported_) return {Quit{}};
    return {};
  }
  donePath_ = *msg.Path;
  doneStat_ = msg.Stats;
  doneChanges_ = msg.Changes;
  screen_ = Screen::Done;
  // Settings, including the unticked names, are saved only after a successful export.
  Cmds cmds{SaveSettings{opts_.Paths.Settings, opts_.Settings}};
  if (quitWhenExported_) cmds.push_back(Quit{});
  return cmds;
}

Cmds AppModel::updateDone(const Key& key) {
  switch (UpdateDone(key)) {
    case DoneAction::None:
      break;
    case DoneAction::Quit:
      return {Quit{}};
    case DoneAction::Refetch:
      // A new stop source is created so the refetch is not stopped by an earlier cancel.
      ctx_ = std::stop_source();
      return startFetch("正在重新拉取订阅/节点 ...");
    case DoneAction::Warnings:
      warnBack_ = Screen::Done;
      warnings_.Offset = 0;
      screen_ = Screen::Warnings;
      break;
    case DoneAction::Reveal:
      errMsg_.clear();
      return {Reveal{donePath_}};
  }
  return {};
}

Cmds AppModel::updateWarnings(const Key& key) {
  // Scroll keys are handled inside the warnings view; only Back leaves it, returning to the screen
  // that opened it.
  if (warnings_.Update(key, browser_.Res().get()) == WarningsAction::Back) screen_ = warnBack_;
  return {};
}

// ---- View ----

Line AppModel::headerView() const {
  // The node and subscription counts appear only once a result has been installed.
  Line line{{"TarnHaven → Clash", Style::Title},
            {fmt::format("  v{}", base::kVersion), Style::Dim}};
  if (const auto& res = browser_.Res()) {
    line.push_back(
        {fmt::format("   节点 {}  订阅 {}", res->Nodes.size(), res->Subscriptions.size()),
         Style::Dim});
  }
  return line;
}

std::vector<Line> AppModel::footerView() const {
  // While the help is open, its one-line footer replaces the screen's footer.
  if (HelpShown()) return {dim("任意键返回")};
  switch (screen_) {
    case Screen::Login:
      return {dim("Tab 切换  Enter 登录  Ctrl+C 退出")};
    case Screen::Loading:
      return {dim("Esc 取消  ? 帮助")};
    case Screen::Nodes:
      if (browser_.FilterMode()) return {dim("输入搜索词  Enter 应用  Esc 清除  F1 帮助")};
      return {dim("↑↓ 移动  Space 勾选  a/n 全选/取消  / 搜索  s 订阅  t 类型"),
              dim("f 规则  e 导出  w 警告  q 退出  ? 帮助")};
    case Screen::Rules:
      return {dim("Tab/↑↓ 切换  Enter 应用  Esc 返回")};
    case Screen::Options:
      return {dim("Tab 切换  Space 切换  Enter 导出  Esc 返回  F1 帮助")};
    case Screen::Exporting:
      return {dim("正在写入，请稍候 ...")};
    case Screen::Done:
      return {dim("q 退出  r 重新拉取  w 警告  o 打开目录  ? 帮助")};
    case Screen::Warnings:
      return {dim("↑↓ 滚动  PgUp/PgDn 翻页  g/G 首尾  Esc 返回  ? 帮助")};
  }
  return {Line{}};
}

std::vector<Line> AppModel::helpView() const {
  // The login screen has no key table, so its help would have an empty title and no rows.
  std::span<const KeyHelp> keys;
  const char* title = "";
  switch (screen_) {
    case Screen::Login:
      break;
    case Screen::Loading:
      keys = kLoadingKeys;
      title = "按键：拉取中";
      break;
    case Screen::Nodes:
      if (browser_.FilterMode()) {
        keys = kSearchKeys;
        title = "按键：搜索";
      } else {
        keys = kNodesKeys;
        title = "按键：节点列表";
      }
      break;
    case Screen::Options:
      keys = kOptionsKeys;
      title = "按键：导出选项";
      break;
    case Screen::Exporting:
      keys = kExportingKeys;
      title = "按键：导出中";
      break;
    case Screen::Done:
      keys = kDoneKeys;
      title = "按键：导出完成";
      break;
    case Screen::Warnings:
      keys = kWarningsKeys;
      title = "按键：警告";
      break;
    case Screen::Rules:
      keys = kRulesKeys;
      title = "按键：节点规则";
      break;
  }
  int keyWidth = 0;
  // The key column is padded to the widest key text in display cells, so the descriptions line up
  // even with arrows and wide characters.
  for (const KeyHelp& k : keys) keyWidth = std::max(keyWidth, DisplayWidth(k.keys));
  std::vector<Line> out{Line{Span{title, Style::Title}}, Line{}};
  for (const KeyHelp& k : keys) {
    out.push_back(Line{Span{"  " + PadCells(k.keys, keyWidth) + "  "}, Span{k.what}});
  }
  out.emplace_back();
  return out;
}

std::vector<Line> AppModel::bodyView(int height) {
  if (HelpShown()) return helpView();
  // The fetch progress is shown only while loading; the same line serves as the export spinner.
  const auto spinnerLine = [&] {
    std::string text = status_;
    if (!progress_.empty() && screen_ == Screen::Loading) text += " " + progress_;
    return Line{{kSpinnerFrames[spinFrame_], Style::Plain}, {" " + text, Style::Plain}};
  };
  switch (screen_) {
    case Screen::Login:
      return login_.View();
    case Screen::Loading:
      return {spinnerLine(), Line{}, dim("Esc 取消")};
    case Screen::Exporting:
      // No cancel hint: an export runs to its end.
      return {spinnerLine()};
    case Screen::Nodes: {
      std::vector<Line> body = browser_.View(width_, height);
      // The rules note goes on the browser's first line, which is its status line.
      if (!body.empty() && !statusNote_.empty()) {
        body.front().push_back({"  " + statusNote_, Style::Dim});
      }
      return body;
    }
    case Screen::Rules:
      if (rulesForm_) return rulesForm_->View(width_, height);
      break;
    case Screen::Options:
      if (opt_) return opt_->View(width_, height);
      break;
    case Screen::Done:
      return DoneView(donePath_, doneStat_, opts_.Settings, doneChanges_);
    case Screen::Warnings:
      return warnings_.View(browser_.Res().get(), width_, height);
  }
  return {Line{}};
}

Frame AppModel::View() {
  // Until the first Resize arrives, a 100x30 terminal is assumed.
  if (width_ == 0) {
    width_ = 100;
    height_ = 30;
  }
  if (width_ < kMinWidth || height_ < kMinHeight) {
    Frame frame;
    for (std::string& l :
         Wrap(fmt::format("终端太小：当前 {}x{}，至少需要 80x24。请调整窗口或按 Ctrl+C 退出。",
                          width_, height_),
              width_)) {
      frame.push_back({{std::move(l), Style::Plain}});
    }
    return frame;
  }
  std::vector<Line> tail;  // the error and notice lines
  if (!errMsg_.empty()) {
    // An indent of 2 lines up continued error lines under the text after "! ".
    for (std::string& l : Wrap(CellText("! " + errMsg_), width_, 2)) {
      tail.push_back({{std::move(l), Style::Error}});
    }
  }
  if (!notice_.empty()) {
    for (std::string& l : Wrap(CellText(notice_), width_)) tail.push_back(dim(std::move(l)));
  }
  std::vector<Line> footer = footerView();
  // The browser and the warnings keep a row for one error line; further lines come out of
  // their pages, and whatever else would not fit comes off the end of the body.
  const int extraTail = std::max(static_cast<int>(tail.size()) - 1, 0);
  std::vector<Line> body = bodyView(height_ - extraTail);
  // Three rows go to the header and the two blank lines. At height 24 with one error line and two
  // footer lines, room is 24 - 3 - 3 = 18 body rows.
  const int room = height_ - 3 - static_cast<int>(tail.size() + footer.size());
  if (static_cast<int>(body.size()) > room)
    body.resize(static_cast<std::size_t>(std::max(room, 0)));

  Frame frame{headerView(), Line{}};
  // The body comes first, then the error and notice lines directly below it, then a blank line and
  // the footer.
  for (std::vector<Line>* part : {&body, &tail}) {
    frame.insert(frame.end(), std::make_move_iterator(part->begin()),
                 std::make_move_iterator(part->end()));
  }
  frame.push_back(Line{});
  for (Line& l : footer) frame.push_back(std::move(l));
  return frame;
}

}  // namespace tn::tui
