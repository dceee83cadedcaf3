#include "tui/model.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/version.h"
#include "nodes/name.h"

namespace tn::tui {
namespace {

constexpr int kMinWidth = 80;
constexpr int kMinHeight = 24;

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

}  // namespace

AppModel::AppModel(Options options)
    : opts_(std::move(options)),
      login_(opts_.Credentials.Username, opts_.Credentials.Password, opts_.Settings.SubUser,
             opts_.SaveCreds) {}

Cmds AppModel::Init() { return {firstTick()}; }

ScheduleTick AppModel::firstTick() { return {Tick{++spinRun_}, kSpinnerInterval}; }

Cmds AppModel::Update(const Msg& msg) {
  return std::visit(Overloaded{
                        [&](const Key& k) { return onKey(k); },
                        [&](const Resize& r) {
                          width_ = r.Width;
                          height_ = r.Height;
                          return Cmds{};
                        },
                        [&](const Tick& t) {
                          if (t.Run != spinRun_) return Cmds{};  // a tick of an earlier spinner run
                          spinFrame_ = (spinFrame_ + 1) % 8;
                          if (screen_ != Screen::Loading && screen_ != Screen::Exporting)
                            return Cmds{};
                          return Cmds{ScheduleTick{t, kSpinnerInterval}};
                        },
                        [&](const FetchProgress& p) {
                          if (screen_ != Screen::Loading || p.Seq != fetchSeq_) return Cmds{};
                          using K = backend::FetchEvent::Kind;
                          if (p.Event.What == K::Listed)
                            progress_ = fmt::format("0/{}", p.Event.Count);
                          if (p.Event.What == K::ServiceDone) {
                            progress_ = fmt::format("{}/{}", p.Event.Finished, p.Event.Count);
                          }
                          return Cmds{};
                        },
                        [&](const FetchDone& d) { return onFetchDone(d); },
                        [&](const ExportDone& d) { return onExportDone(d); },
                        [&](const SaveDone& s) {
                          if (!s.Result) {
                            notice_ = (s.Which == SaveDone::What::Credentials ? "保存凭证失败: "
                                                                              : "保存设置失败: ") +
                                      s.Result.error().Text();
                          }
                          return Cmds{};
                        },
                    },
                    msg);
}

Cmds AppModel::onKey(const Key& key) {
  if (!key.Paste && key.Name == "ctrl+c") return {CancelFetch{ctx_}, Quit{}};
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
    case Screen::Exporting:  // an export cannot be cancelled
      break;
  }
  return {};
}

Cmds AppModel::startFetch(std::string status) {
  status_ = std::move(status);
  progress_.clear();
  screen_ = Screen::Loading;
  return {StartFetch{++fetchSeq_, opts_.Settings, opts_.Credentials, ctx_}, firstTick()};
}

Cmds AppModel::updateLogin(const Key& key) {
  switch (login_.Update(key)) {
    case LoginAction::None:
      return {};
    case LoginAction::SubUserToggled:
      opts_.Settings.SubUser = login_.SubUser();
      return {};
    case LoginAction::Submit:
      break;
  }
  const std::string email = login_.Email();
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
  fetched_ = *msg.Res;
  if (!showNodes(false)) {
    screen_ = Screen::Login;
    return {};
  }
  Cmds cmds;
  if (login_.Save()) cmds.push_back(SaveCredentials{opts_.Paths.Credentials, opts_.Credentials});
  screen_ = Screen::Nodes;
  errMsg_.clear();
  return cmds;
}

// Shows the fetch through the current rules. With `keepTicks` the nodes unticked before stay
// unticked; without, the names unticked at the last export start unticked.
bool AppModel::showNodes(bool keepTicks) {
  base::Result<nodes::Rules> rules = backend::CompileRules(opts_.Settings);
  if (!rules) {
    errMsg_ = rules.error().Text();
    return false;
  }
  std::unordered_set<std::string> untickedKeys;
  if (keepTicks && browser_.Res()) {
    const std::vector<model::Node>& shown = browser_.Res()->Nodes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (!browser_.Selected(i)) untickedKeys.insert(shown[i].Key());
    }
  }
  auto res = std::make_shared<const backend::FetchResult>(
      backend::ApplyRules(fetched_ ? *fetched_ : backend::FetchResult{}, *rules));
  browser_.Apply(res);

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
    if (bytes + name.size() > kDeselectedBytes) break;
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
  base::Result<config::Settings> settings = rulesForm_->Rules(opts_.Settings);
  if (!settings) {
    rulesForm_->ErrText = settings.error().Text();
    return {};
  }
  opts_.Settings = std::move(*settings);
  showNodes(true);
  screen_ = Screen::Nodes;
  return {};
}

Cmds AppModel::updateNodes(const Key& key) {
  if (!key.Paste && key.Name == "f" && !browser_.FilterMode()) {
    rulesForm_.emplace(opts_.Settings, fetched_);
    errMsg_.clear();
    screen_ = Screen::Rules;
    return {};
  }
  switch (browser_.Update(key)) {
    case BrowserAction::None:
      break;
    case BrowserAction::OpenOptions:
      opt_.emplace(opts_.Settings);
      errMsg_.clear();
      screen_ = Screen::Options;
      break;
    case BrowserAction::NoneSelected:
      errMsg_ = "没有勾选任何节点";
      break;
    case BrowserAction::Warnings:
      warnBack_ = Screen::Nodes;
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
  base::Result<config::Settings> settings = opt_->Settings(opts_.Settings);
  if (!settings) {
    opt_->ErrText = settings.error().Text();
    return {};
  }
  opts_.Settings = std::move(*settings);
  opts_.Settings.Deselected = untickedNames();
  screen_ = Screen::Exporting;
  status_ = "正在写入 " + opts_.Settings.Out + " ...";
  std::vector<model::Node> nodes = browser_.SelectedNodes();
  model::Stats stats = browser_.ExportStats(nodes);
  return {StartExport{std::move(nodes), opts_.Settings, std::move(stats)}, firstTick()};
}

Cmds AppModel::onExportDone(const ExportDone& msg) {
  if (screen_ != Screen::Exporting) return {};
  status_.clear();
  if (!msg.Path) {
    if (opt_) opt_->ErrText = msg.Path.error().Text();
    screen_ = Screen::Options;
    return {};
  }
  donePath_ = *msg.Path;
  doneStat_ = msg.Stats;
  doneChanges_ = msg.Changes;
  screen_ = Screen::Done;
  return {SaveSettings{opts_.Paths.Settings, opts_.Settings}};
}

Cmds AppModel::updateDone(const Key& key) {
  switch (UpdateDone(key)) {
    case DoneAction::None:
      break;
    case DoneAction::Quit:
      return {Quit{}};
    case DoneAction::Refetch:
      ctx_ = std::stop_source();
      return startFetch("正在重新拉取订阅/节点 ...");
    case DoneAction::Warnings:
      warnBack_ = Screen::Done;
      warnings_.Offset = 0;
      screen_ = Screen::Warnings;
      break;
    case DoneAction::Reveal:
      return {Reveal{donePath_}};
  }
  return {};
}

Cmds AppModel::updateWarnings(const Key& key) {
  if (warnings_.Update(key, browser_.Res().get()) == WarningsAction::Back) screen_ = warnBack_;
  return {};
}

// ---- View ----

Line AppModel::headerView() const {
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
  switch (screen_) {
    case Screen::Login:
      return {dim("Tab 切换  Enter 登录  Ctrl+C 退出")};
    case Screen::Loading:
      return {dim("Esc 取消")};
    case Screen::Nodes:
      if (browser_.FilterMode()) return {dim("输入搜索词  Enter 应用  Esc 清除")};
      return {dim("↑↓ 移动  Space 勾选  a/n 全选/取消  / 搜索  s 订阅  t 类型"),
              dim("f 规则  e 导出  w 警告  q 退出")};
    case Screen::Rules:
      return {dim("Tab/↑↓ 切换  Enter 应用  Esc 返回")};
    case Screen::Options:
      return {dim("Tab 切换  Space 切换  Enter 导出  Esc 返回")};
    case Screen::Exporting:
      return {dim("正在写入，请稍候 ...")};
    case Screen::Done:
      return {dim("q 退出  r 重新拉取  w 警告  o 打开目录")};
    case Screen::Warnings:
      return {dim("↑↓ 滚动  Esc 返回")};
  }
  return {Line{}};
}

std::vector<Line> AppModel::bodyView() {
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
      std::vector<Line> body = browser_.View(width_, height_);
      if (!body.empty() && !statusNote_.empty()) {
        body.front().push_back({"  " + statusNote_, Style::Dim});
      }
      return body;
    }
    case Screen::Rules:
      if (rulesForm_) return rulesForm_->View(width_, height_);
      break;
    case Screen::Options:
      if (opt_) return opt_->View(width_, height_);
      break;
    case Screen::Done:
      return DoneView(donePath_, doneStat_, opts_.Settings, doneChanges_);
    case Screen::Warnings:
      return warnings_.View(browser_.Res().get(), width_, height_);
  }
  return {Line{}};
}

Frame AppModel::View() {
  if (width_ == 0) {
    width_ = 100;
    height_ = 30;
  }
  if (width_ < kMinWidth || height_ < kMinHeight) {
    return {{{fmt::format("终端太小：当前 {}x{}，至少需要 80x24。请调整窗口或按 Ctrl+C 退出。",
                          width_, height_),
              Style::Plain}}};
  }
  Frame frame{headerView(), Line{}};
  std::vector<Line> body = bodyView();
  if (!errMsg_.empty()) body.push_back({{"! " + errMsg_, Style::Error}});
  if (!notice_.empty()) body.push_back(dim(notice_));
  frame.insert(frame.end(), std::make_move_iterator(body.begin()),
               std::make_move_iterator(body.end()));
  frame.push_back(Line{});
  for (Line& l : footerView()) frame.push_back(std::move(l));
  return frame;
}

}  // namespace tn::tui
