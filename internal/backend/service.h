#pragma once
// One run's logged-in connection state, the concurrent fetch, and the export step.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/transport.h"
#include "auth/auth.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "model/types.h"

namespace tn::backend {

/// What FetchAll gathers.
struct FetchResult {
  std::vector<model::Subscription> Subscriptions;  ///< the selected services, failed included
  std::vector<model::Bandwidth> Bandwidth;
  std::vector<model::Node> Nodes;                  ///< normalised, de-duplicated, service order
  model::Stats Stats;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  /// Makes a Service: normalised credentials and one HTTPS client with the settings' time
  /// limit. Use through a shared_ptr; the API client's re-login hook refers back to it.
  static base::Result<std::shared_ptr<Service>> New(const config::Settings& settings,
                                                    const config::Credentials& credentials,
                                                    std::shared_ptr<api::Transport> http = nullptr);

  /// Logs in; a failure leaves the token and API client as they were.
  base::Status Login(const base::Context& ctx);

  base::Result<std::vector<model::Subscription>> Subscriptions(const base::Context& ctx);
  base::Result<base::Json::Array> Nodes(const base::Context& ctx, const model::Subscription& sub);
  base::Result<model::Bandwidth> Bandwidth(const base::Context& ctx, const model::Subscription& sub);

  /// Lists, selects and fetches every selected service concurrently (at most `concurrency`
  /// node requests at once), normalises, de-duplicates and reads the traffic counters.
  base::Result<FetchResult> FetchAll(const base::Context& ctx,
                                     const std::vector<std::string>& serviceIDs,
                                     std::int64_t concurrency);

  const config::Settings& Settings() const { return settings_; }
  const config::Credentials& Creds() const { return creds_; }

 private:
  Service() = default;
  base::Result<std::string> relogin(const base::Context& ctx);
  base::Status loginLocked(const base::Context& ctx);  // with loginMu_ held
  std::shared_ptr<api::Client> apiClient() const;

  config::Settings settings_;
  config::Credentials creds_;
  std::shared_ptr<api::Transport> http_;
  std::string clientID_, clientSecret_, clientVersion_;

  mutable std::mutex mu_;       // guards token_ and api_
  std::mutex loginMu_;          // serialises logins
  auth::Token token_;
  std::shared_ptr<api::Client> api_;
  std::uint64_t generation_ = 0;  // counts successful logins
};

/// Writes one raw response file "nodes-<id>.json" into `folder` (0700 folder, 0600 file).
base::Status SaveRaw(const std::string& folder, const base::Json::Array& raw,
                     const model::Subscription& sub);

/// Writes the output file in the settings' format and returns its absolute path.
base::Result<std::string> ExportNodes(const std::vector<model::Node>& nodes,
                                      const std::string& out, const model::Stats& stats,
                                      const config::Settings& settings);

}  // namespace tn::backend
