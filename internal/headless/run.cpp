#include "headless/run.h"

#include <fmt/format.h>

#include "backend/service.h"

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
            std::shared_ptr<api::Transport> http) {
  if (base::Status ok = config::ValidateCredentials(credentials); !ok) {
    return failed(1, ok.error());
  }
  base::Result<std::shared_ptr<backend::Service>> service =
      backend::Service::New(settings, credentials, std::move(http));
  if (!service) return failed(1, service.error());

  log << fmt::format("登录 {} ...\n", settings.BaseURL) << std::flush;
  if (base::Status ok = (*service)->Login(ctx); !ok) {
    return failed(refusedLogin(ok.error()) ? 2 : 3, ok.error());
  }

  log << "拉取订阅与节点 ...\n" << std::flush;
  base::Result<backend::FetchResult> result =
      (*service)->FetchAll(ctx, settings.ServiceIDs.value_or(std::vector<std::string>{}),
                           settings.Concurrency);
  if (!result) return failed(3, result.error());

  if (result->Nodes.empty()) {
    printWarnings(log, result->Stats);
    return failed(4, base::Error("没有可用节点"), result->Stats);
  }

  base::Result<std::string> path = backend::ExportNodes(result->Nodes, settings.Out,
                                                        result->Stats, (*service)->Settings());
  if (!path) return failed(5, path.error(), result->Stats);

  const model::Stats& st = result->Stats;
  log << fmt::format("完成：{}（ss={} tls={} 跳过={} 去重={}）\n", *path, st.TypeSS, st.TypeTLS,
                     st.Skipped, st.Duplicated);
  printWarnings(log, st);
  log << std::flush;
  return Outcome{*path, st, {}};
}

}  // namespace tn::headless
