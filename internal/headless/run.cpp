#include "headless/run.h"

#include <fmt/format.h>

#include <filesystem>

#include "backend/service.h"
#include "check/check.h"

namespace tn::headless {
namespace {

bool refusedLogin(const base::Error& err) {
  const base::LoginRefusal* r = err.Find<base::LoginRefusal>();
  return r != nullptr &&
         (r->Status == 400 || r->Status == 401 || r->Status == 403 || r->Status == 426);
}

void printWarnings(std::ostream& log, const model::Stats& stats) {
  for (const model::Warning& w : stats.Warnings) {
    log << fmt::format("  ! {}: {}\n", w.Scope, w.Message);
  }
}

// "与上次相比：新增 N，移除 N，变更 N" and up to ten names of each kind.
void printChanges(std::ostream& log, const backend::ExportReport& report) {
  if (!report.Changes) return;
  log << check::ChangeSummary(*report.Changes) << "\n";
  for (const std::string& line : check::ChangeNames(*report.Changes)) log << line << "\n";
}

// The client resolves "./ruleset/..." against its home directory, not against the folder of
// the configuration file.
std::string rulesetHint(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  return fmt::format(
      "提示: 规则集在 {}/ruleset；客户端须以输出目录为主目录启动（-d {}），"
      "或把 ruleset 文件夹复制到客户端的主目录\n",
      dir, dir);
}

Outcome failed(int code, base::Error err, model::Stats stats = {}) {
  return Outcome{{}, std::move(stats), std::unexpected(ExitError(code, std::move(err)))};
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
            std::shared_ptr<http::Transport> http, const RunOptions& options) {
  if (base::Status ok = config::ValidateCredentials(credentials); !ok) {
    return failed(1, ok.error());
  }
  const backend::FetchProgress progress = [&](const backend::FetchEvent& e) {
    switch (e.What) {
      case backend::FetchEvent::Kind::LoggingIn:
        log << fmt::format("登录 {} ...\n", settings.BaseURL) << std::flush;
        break;
      case backend::FetchEvent::Kind::LoggedIn:
        log << "拉取订阅与节点 ...\n" << std::flush;
        break;
      default:
        break;
    }
  };
  base::Result<backend::FetchResult> result =
      backend::LoginAndFetch(ctx, settings, credentials, progress, std::move(http));
  if (!result) {
    const base::StageOf* stage = result.error().Find<base::StageOf>();
    const base::FetchStage at = stage ? stage->Stage : base::FetchStage::Fetch;
    int code = 3;
    if (at == base::FetchStage::Setup) code = 1;
    if (at == base::FetchStage::Login && refusedLogin(result.error())) code = 2;
    return failed(code, result.error());
  }

  if (result->Nodes.empty()) {
    printWarnings(log, result->Stats);
    return failed(4, base::Error("没有可用节点"), result->Stats);
  }

  base::Result<backend::ExportReport> report = backend::ExportNodesReport(
      result->Nodes, settings.Out, result->Stats, settings, {.DryRun = options.DryRun});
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
  printChanges(log, *report);
  printWarnings(log, st);
  if (settings.OutputFormat != "inline") log << rulesetHint(report->Path);
  log << std::flush;
  return Outcome{report->Path, st, {}};
}

}  // namespace tn::headless
