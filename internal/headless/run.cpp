#include "headless/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "backend/service.h"
#include "base/redact.h"
#include "base/strings.h"

namespace tn::headless {
namespace {

bool refusedLogin(const base::Error& err) {
  const base::LoginRefusal* r = err.Find<base::LoginRefusal>();
  return r != nullptr &&
         (r->Status == 400 || r->Status == 401 || r->Status == 403 || r->Status == 426);
}

// The first hundred warnings, and a count of the rest: a hostile answer of a million bad
// nodes must not bury the summary. The counters keep them all.
constexpr std::size_t kWarningsShown = 100;
// A message holds a few quoted texts, each cut already where it was made.
constexpr std::size_t kMessageChars = 5 * base::kQuoteChars;

// A name from the service (plan name, service id), safe and short enough for one line.
std::string shown(std::string_view name) {
  return base::OneLine(base::Shorten(name, base::kQuoteChars));
}

void printWarnings(std::ostream& log, const model::Stats& stats) {
  const std::size_t count = std::min(stats.Warnings.size(), kWarningsShown);
  for (std::size_t i = 0; i < count; ++i) {
    const model::Warning& w = stats.Warnings[i];
    log << fmt::format("  ! {}: {}\n", shown(w.Scope),
                       base::OneLine(base::Shorten(w.Message, kMessageChars)));
  }
  if (stats.Warnings.size() > count) {
    log << fmt::format("  … 另有 {} 条警告\n", stats.Warnings.size() - count);
  }
}

// "与上次相比：新增 N，移除 N，变更 N" and up to ten names of each kind.
void printChanges(std::ostream& log, const backend::ExportReport& report) {
  for (const std::string& line : report.ChangeLines) log << base::OneLine(line) << "\n";
}

// The client resolves "./ruleset/..." against its home directory, not against the folder of
// the configuration file. A dry run writes no rule set, so it names where they would go.
std::string rulesetHint(const std::string& path, bool dryRun) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return fmt::format(
      "提示: 规则集{} {}/ruleset；客户端须以输出目录为主目录启动（-d {}），"
      "或把 ruleset 文件夹复制到客户端的主目录\n",
      dryRun ? "将复制到" : "在", dir, dir);
}

Outcome failed(int code, base::Error err, model::Stats stats = {}) {
  return Outcome{{}, std::move(stats), std::unexpected(ExitError(code, std::move(err))), {}};
}

Outcome cancelled(model::Stats stats = {}) {
  return failed(kCancelledExit, base::Error("已取消", base::Cancelled{false}), std::move(stats));
}

// Why one service's node list failed, in a few words: the HTTP status when the service
// answered, else the innermost message.
std::string shortReason(const base::Error& err) {
  if (const base::HttpStatus* h = err.Find<base::HttpStatus>()) {
    return fmt::format("HTTP {}", h->Status);
  }
  if (const base::Cancelled* c = err.Find<base::Cancelled>()) {
    return c->DeadlineExceeded ? "超时" : "已取消";
  }
  if (err.Find<base::UntrustedCertificate>() != nullptr) return "证书不受信任";
  const base::Error* root = &err;
  while (root->Cause() != nullptr) root = root->Cause();
  return base::OneLine(base::Shorten(root->Message(), 40));
}

// One line per finished service; on a terminal one line redrawn in place, with failures
// kept on lines of their own.
class ProgressLines {
 public:
  ProgressLines(std::ostream& log, bool live) : log_(log), live_(live) {}

  void ServiceDone(const backend::FetchEvent& e) {
    const std::string name = shown(e.PlanName.empty() ? e.ServiceID : e.PlanName);
    const std::string line =
        e.Err ? fmt::format("[{}/{}] {}：失败（{}）", e.Finished, e.Count, name, shortReason(*e.Err))
              : fmt::format("[{}/{}] {}：{} 个节点", e.Finished, e.Count, name, e.Nodes);
    if (!live_) {
      log_ << line << '\n' << std::flush;
      return;
    }
    // Carriage return, the line, and erase to the end of the line.
    log_ << '\r' << line << "\x1b[K";
    open_ = !e.Err;
    if (e.Err) log_ << '\n';
    log_ << std::flush;
  }

  /// Ends a line left open for redrawing, so that what follows starts on its own line.
  void End() {
    if (open_) log_ << '\n' << std::flush;
    open_ = false;
  }

 private:
  std::ostream& log_;
  bool live_;
  bool open_ = false;
};

// The ids given matched no service: the listing worked (the failure carries no status,
// transport or cancellation detail and wraps nothing), yet nothing was selected.
bool noServiceMatched(const base::Error& err, const config::Settings& settings, bool listed) {
  if (listed || !settings.ServiceIDs || settings.ServiceIDs->empty()) return false;
  const base::StageOf* stage = err.Find<base::StageOf>();
  if (stage == nullptr || stage->Stage != base::FetchStage::Fetch) return false;
  if (err.Find<base::HttpStatus>() || err.Find<base::Cancelled>() ||
      err.Find<base::SystemErrno>() || err.Find<base::UntrustedCertificate>()) {
    return false;
  }
  const base::Error* inner = &err;
  while (inner->Cause() != nullptr && inner->Message().empty()) inner = inner->Cause();
  return inner->Cause() == nullptr;
}

// The exit code of a failed login: 2 when the service refused it, 3 otherwise.
int loginFailureCode(const base::Error& err) { return refusedLogin(err) ? 2 : 3; }

Outcome withHint(Outcome o, const config::Settings& settings, const RunOptions& options,
                 bool noMatch = false) {
  if (!o.Err) {
    o.Hint = HintFor(o.Err.error(), HintFacts{.PasswordFrom = options.PasswordFrom,
                                              .SubUser = settings.SubUser,
                                              .TimeoutSeconds = settings.TimeoutSeconds,
                                              .NoServiceMatched = noMatch});
  }
  return o;
}

}  // namespace

base::Error ExitError(int code, base::Error err) {
  return base::Error::Wrap("", std::move(err), base::ExitCode{code});
}

int ExitCodeOf(const base::Error& err) {
  const base::ExitCode* c = err.Find<base::ExitCode>();
  return c ? c->Code : 1;
}

Outcome Run(const base::Context& ctx, const config::Settings& settings,
            const config::Credentials& credentials, std::ostream& log,
            const RunOptions& options) {
  if (base::Status ok = config::ValidateCredentials(credentials); !ok) {
    return failed(1, ok.error());
  }
  // What the export would refuse is found before the user waits for the network. A dry
  // run writes nothing, so only what it refuses as well counts.
  if (base::Status ok = backend::Preflight(settings, !options.DryRun); !ok) {
    return failed(5, ok.error());
  }

  ProgressLines lines(log, options.LiveProgress);
  bool listed = false;
  const backend::FetchProgress progress = [&](const backend::FetchEvent& e) {
    switch (e.What) {
      case backend::FetchEvent::Kind::LoggingIn:
        log << fmt::format("登录 {} ...\n", settings.BaseURL) << std::flush;
        break;
      case backend::FetchEvent::Kind::LoggedIn:
        log << "拉取订阅与节点 ...\n" << std::flush;
        break;
      case backend::FetchEvent::Kind::Listed:
        listed = true;
        break;
      case backend::FetchEvent::Kind::ServiceDone:
        lines.ServiceDone(e);
        break;
      case backend::FetchEvent::Kind::Done:
        break;
    }
  };
  base::Result<backend::FetchResult> result = backend::LoginAndFetch(
      ctx, settings, credentials, progress, options.Http, backend::NodeShape::PerService);
  lines.End();
  if (ctx.Cancelled()) return cancelled(result ? result->Stats : model::Stats{});
  if (!result) {
    const base::StageOf* stage = result.error().Find<base::StageOf>();
    const base::FetchStage at = stage ? stage->Stage : base::FetchStage::Fetch;
    int code = 3;
    if (at == base::FetchStage::Setup) code = 1;
    if (at == base::FetchStage::Login) code = loginFailureCode(result.error());
    return withHint(failed(code, result.error()), settings, options,
                    noServiceMatched(result.error(), settings, listed));
  }

  if (result->PerService.empty()) {
    if (result->Rules) log << backend::RulesLine(*result->Rules) << "\n";
    printWarnings(log, result->Stats);
    return failed(4, base::Error("没有可用节点"), result->Stats);
  }

  // A stop cancels the export until its files are complete; one that arrives while they go
  // into place lets them finish, and the run says so.
  base::Result<backend::ExportReport> report =
      backend::ExportNodesReport(std::move(result->PerService), settings.Out, result->Stats,
                                 settings, {.DryRun = options.DryRun, .Stop = ctx.Stop});
  if (!report && report.error().Find<base::Cancelled>() != nullptr && ctx.Cancelled()) {
    return cancelled(result->Stats);
  }
  if (!report) return failed(5, report.error(), result->Stats);
  if (report->RulesetFiles > 0) {
    log << fmt::format("已复制 {} 个规则文件到 {}/\n", report->RulesetFiles, report->RulesetDir);
  }

  const model::Stats& st = result->Stats;
  if (options.DryRun) {
    log << fmt::format("演练完成（未写入任何文件）：{}（ss={} tls={} 跳过={} 去重={}）\n",
                       report->Path, st.TypeSS, st.TypeTLS, st.Skipped, st.Duplicated);
  } else {
    log << fmt::format("完成：{}（ss={} tls={} 跳过={} 去重={}）\n", report->Path, st.TypeSS,
                       st.TypeTLS, st.Skipped, st.Duplicated);
  }
  if (result->Rules) log << backend::RulesLine(*result->Rules) << "\n";
  printChanges(log, *report);
  printWarnings(log, st);
  if (settings.OutputFormat != "inline") log << rulesetHint(report->Path, options.DryRun);
  log << std::flush;
  if (report->StopDuringCommit) {
    return failed(kCancelledExit,
                  base::Error("已写入（停止请求在写入时到达）", base::Cancelled{false}), st);
  }
  return Outcome{report->Path, st, {}, {}};
}

Outcome List(const base::Context& ctx, const config::Settings& settings,
             const config::Credentials& credentials, std::ostream& out, std::ostream& log,
             const RunOptions& options) {
  if (base::Status ok = config::ValidateCredentials(credentials); !ok) {
    return failed(1, ok.error());
  }
  const backend::FetchProgress progress = [&](const backend::FetchEvent& e) {
    if (e.What == backend::FetchEvent::Kind::LoggingIn) {
      log << fmt::format("登录 {} ...\n", settings.BaseURL) << std::flush;
    }
  };
  base::Result<backend::ServiceList> list =
      backend::ListServices(ctx, settings, credentials, progress, options.Http);
  if (ctx.Cancelled()) return cancelled();
  if (!list) {
    const base::StageOf* stage = list.error().Find<base::StageOf>();
    const base::FetchStage at = stage ? stage->Stage : base::FetchStage::Fetch;
    int code = 3;
    if (at == base::FetchStage::Setup) code = 1;
    if (at == base::FetchStage::Login) code = loginFailureCode(list.error());
    return withHint(failed(code, list.error()), settings, options);
  }

  // Scripts read these lines: the fields are kept free of tabs, line breaks and control
  // characters, so the tabs between them stay the only ones.
  std::string text;
  for (std::size_t i = 0; i < list->Services.size(); ++i) {
    const model::Subscription& s = list->Services[i];
    const std::optional<model::Bandwidth>& bw = list->Counters[i];
    const std::int64_t allowance = bw && bw->Allowance > 0 ? bw->Allowance : s.Allowance;
    std::int64_t sum = 0;
    const bool overflow = bw && __builtin_add_overflow(bw->Upload, bw->Download, &sum);
    const std::string used = !bw ? "?" : overflow ? "?" : model::ByteText(sum);
    text += fmt::format("{}\t{}\t{}\t{} / {}\n", shown(s.ServiceID), shown(s.PlanName),
                        shown(s.PlanType), used, model::ByteText(allowance));
  }
  out << text << std::flush;

  // With node rules set, what they would keep of the selected services.
  if (list->Rules) log << backend::RulesLine(*list->Rules) << "\n" << std::flush;
  return Outcome{};
}

}  // namespace tn::headless
