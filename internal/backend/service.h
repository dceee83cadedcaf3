#pragma once
// One run's logged-in connection state, the concurrent fetch, and the export step.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "api/client.h"
#include "http/transport.h"
#include "auth/auth.h"
#include "base/context.h"
#include "check/check.h"
#include "base/error.h"
#include "base/json.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "export/yaml.h"
#include "model/types.h"
#include "nodes/filter.h"

namespace tn::backend {

/// The HTTPS client a front end may hand in instead of the real one (tests).
using Transport = http::Transport;

/// How long one traffic-counter read may take, and how long an export waits for the
/// counters after the node lists are in. The counters are optional: a read that is refused,
/// fails or takes longer is left out without a word.
inline constexpr std::chrono::seconds kTrafficLimit{5};

/// How FetchAll hands over the nodes.
enum class NodeShape {
  Joined,      ///< in FetchResult::Nodes, one list
  PerService,  ///< in FetchResult::PerService, as the services' own lists: for an export,
               ///< which takes them without first copying every record into one list
  Unfiltered,  ///< in FetchResult::Nodes, normalised but neither through the node rules nor
               ///< de-duplicated, and Stats without Kept, Duplicated and the type counts:
               ///< for a front end that applies rules of its own (ApplyRules)
};

/// What FetchAll gathers.
struct FetchResult {
  std::vector<model::Subscription> Subscriptions;  ///< the selected services, failed included
  std::vector<model::Bandwidth> Bandwidth;
  std::vector<model::Node> Nodes;  ///< normalised, de-duplicated, service order (Joined)
  model::NodeLists PerService;     ///< the same, one list per service (PerService)
  model::Stats Stats;
  /// What the node rules did, when any rule is set.
  std::optional<nodes::RuleCounts> Rules;
  /// One per service whose node list failed: the index of its warning in Stats.Warnings.
  std::vector<std::size_t> Failures;
};

/// The settings' node rules, compiled; the error names the key or option that holds a
/// pattern that cannot be used (see nodes::Rules::Compile).
base::Result<nodes::Rules> CompileRules(const config::Settings& settings);

/// A fetch taken with NodeShape::Unfiltered, as NodeShape::Joined would have given it with
/// `rules`: the nodes through the rules, then de-duplicated, and the counters to match.
FetchResult ApplyRules(FetchResult unfiltered, const nodes::Rules& rules);

/// "规则过滤：保留 N，排除 M，改名 K".
std::string RulesLine(const nodes::RuleCounts& counts);

/// A step of the fetch road, reported as it happens. ServiceDone events arrive from the fetch
/// tasks one at a time (never two at once), in the order the services finish.
struct FetchEvent {
  enum class Kind {
    LoggingIn,    ///< about to log in
    LoggedIn,     ///< the token is there; the services are listed next
    Listed,       ///< the services are listed: Count of them are fetched
    ServiceDone,  ///< one service's node list was fetched and normalised, or failed
    Done,         ///< everything is gathered
  };
  Kind What = Kind::LoggingIn;
  std::size_t Finished = 0;  ///< ServiceDone: how many services have finished, this one included
  std::size_t Count = 0;     ///< Listed, ServiceDone: how many services are fetched
  std::size_t Position = 0;  ///< ServiceDone: the service's place in the list (from 0)
  std::string PlanName;      ///< ServiceDone
  std::string ServiceID;     ///< ServiceDone
  std::int64_t Nodes = 0;    ///< ServiceDone: nodes kept after normalising
  std::optional<base::Error> Err;  ///< ServiceDone: why the node list failed
};
using FetchProgress = std::function<void(const FetchEvent&)>;

class Service : public std::enable_shared_from_this<Service> {
 public:
  /// Makes a Service: the credentials as start-up normalised them (blank client members get
  /// their defaults; the environment is not read), the settings' node rules compiled (an
  /// unusable pattern fails here, before anything is sent) and one HTTPS client with the
  /// settings' time limit. Use through a shared_ptr; the API client's re-login hook refers
  /// back to it.
  static base::Result<std::shared_ptr<Service>> New(const config::Settings& settings,
                                                    const config::Credentials& credentials,
                                                    std::shared_ptr<http::Transport> http = nullptr);

  /// Logs in; a failure leaves the token and API client as they were.
  base::Status Login(const base::Context& ctx);

  base::Result<std::vector<model::Subscription>> Subscriptions(const base::Context& ctx);
  base::Result<base::JsonList> Nodes(const base::Context& ctx, const model::Subscription& sub);
  base::Result<model::Bandwidth> Bandwidth(const base::Context& ctx, const model::Subscription& sub);

  /// Lists, selects and fetches every selected service concurrently (at most `concurrency`
  /// node requests at once), normalises, applies the settings' node rules, de-duplicates and
  /// reads the traffic counters beside them (see kTrafficLimit).
  /// A cancelled `ctx` ends the call with a base::Cancelled error and no result.
  base::Result<FetchResult> FetchAll(const base::Context& ctx,
                                     const std::vector<std::string>& serviceIDs,
                                     std::int64_t concurrency, const FetchProgress& progress = {},
                                     NodeShape shape = NodeShape::Joined);

  const config::Settings& Settings() const { return settings_; }
  const config::Credentials& Creds() const { return creds_; }
  const nodes::Rules& Rules() const { return rules_; }

 private:
  Service() = default;
  base::Result<std::string> relogin(const base::Context& ctx);
  base::Status loginLocked(const base::Context& ctx);  // with loginMu_ held
  std::shared_ptr<api::Client> apiClient() const;

  config::Settings settings_;
  nodes::Rules rules_;
  config::Credentials creds_;
  std::shared_ptr<http::Transport> http_;
  std::string clientID_, clientSecret_, clientVersion_;
  std::shared_ptr<base::Secrets> secrets_;  // taken out of every text quoted from the service

  mutable std::mutex mu_;       // guards token_ and api_
  std::mutex loginMu_;          // serialises logins
  auth::Token token_;
  std::shared_ptr<api::Client> api_;
  std::uint64_t generation_ = 0;  // counts successful logins
};

/// The one road both front ends take: make a Service, log in, fetch every selected service.
/// A failure carries base::StageOf (Setup, Login or Fetch); a login failure keeps the login's
/// own details (base::LoginRefusal). Cancelling `ctx` ends the call promptly with a
/// base::Cancelled error. `progress` may be empty. `http` replaces the HTTPS client (tests).
base::Result<FetchResult> LoginAndFetch(const base::Context& ctx, const config::Settings& settings,
                                        const config::Credentials& credentials,
                                        const FetchProgress& progress = {},
                                        std::shared_ptr<Transport> http = nullptr,
                                        NodeShape shape = NodeShape::Joined);

/// The account's services, as --list shows them.
struct ServiceList {
  std::vector<model::Subscription> Services;  ///< in the account's order
  /// The traffic counters, one per service; empty where the read failed (see kTrafficLimit).
  std::vector<std::optional<model::Bandwidth>> Counters;
  /// With node rules set: what they keep of the selected services' nodes.
  std::optional<nodes::RuleCounts> Rules;
};

/// Makes a Service, logs in, lists the account's services and reads their traffic counters,
/// as many at once as the fetch reads node lists, each within kTrafficLimit; with node rules
/// set, also fetches the selected services' nodes to count what the rules keep. Failures and
/// `progress` (LoggingIn, LoggedIn, Listed) as for LoginAndFetch.
base::Result<ServiceList> ListServices(const base::Context& ctx, const config::Settings& settings,
                                       const config::Credentials& credentials,
                                       const FetchProgress& progress = {},
                                       std::shared_ptr<Transport> http = nullptr);

/// Fails, before anything is sent, with the error the export would end with: the output
/// path is a folder, not a plain file or one of the program's own files, its folder cannot
/// be made or written, or (for "mrs") the rule-set files are not found in
/// `settings.Places.RulesetSearch` or the "ruleset" folder beside the output cannot be
/// replaced; without `forWrite` (a dry run) only what a dry run refuses too. Creates nothing.
base::Status Preflight(const config::Settings& settings, bool forWrite = true);

/// Writes one raw response file "nodes-<id>.json" into `folder` (0700 folder, 0600 file).
base::Status SaveRaw(const std::string& folder, const base::JsonList& raw,
                     const model::Subscription& sub);

/// The section the built-in rules make at the end of an inline configuration
/// (clash::RulesYaml of clash::LegacyRuleText), with libyaml's events of it
/// (check::ReadKnownEnd), made when the program was built: an export writes the section as
/// it is, and its check takes the events instead of parsing it again. Null when what was
/// built in cannot be read.
const check::KnownEnd* BakedRules();

/// Optional parts of an export.
struct ExportOptions {
  bool DryRun = false;  ///< everything built and checked as usual; no file written at all
  /// A stop requested here before the output file is complete cancels the export
  /// (base::Cancelled, "已取消"): nothing is replaced. One that arrives once the files go
  /// into place lets them finish; the report then says so (StopDuringCommit).
  std::stop_token Stop{};
};

/// What an export wrote (or, in a dry run, would have written).
struct ExportReport {
  std::string Path;               ///< the absolute path of the output file
  std::size_t RulesetFiles = 0;   ///< "mrs": rule-set files now beside it (0: none copied)
  std::string RulesetDir;         ///< "mrs": the absolute "ruleset" folder they are in
  /// The proxies against those of the file replaced, when that was one of our outputs.
  std::optional<check::Changes> Changes;
  /// The same as lines to show: "与上次相比：新增 N，移除 N，变更 N", then one line per kind
  /// that has names ("  新增：\"a\"、\"b\"", at most ten names, each cut to 200 characters);
  /// empty without Changes.
  std::vector<std::string> ChangeLines;
  /// A stop was requested while the files went into place: they were written whole.
  bool StopDuringCommit = false;
  std::size_t CheckWarnings = 0;  ///< the loader check's warnings on the written text
};

/// Writes the output file in the settings' format (and, for "mrs", its rule-set files) and
/// says what it wrote. Rule-set files are searched in `settings.Places.RulesetSearch` and
/// the output never replaces one of `settings.Places.OwnFiles`. A failed export leaves the
/// output file and the "ruleset" folder as they were; a dry run writes nothing at all. The
/// nodes are released as soon as the configuration is made of them: move them in when they
/// are not needed after.
base::Result<ExportReport> ExportNodesReport(std::vector<model::Node> nodes,
                                             const std::string& out, const model::Stats& stats,
                                             const config::Settings& settings,
                                             const ExportOptions& options = {});
/// The same for nodes in several lists (see NodeShape::PerService).
base::Result<ExportReport> ExportNodesReport(model::NodeLists nodes, const std::string& out,
                                             const model::Stats& stats,
                                             const config::Settings& settings,
                                             const ExportOptions& options = {});

/// ExportNodesReport's path alone.
base::Result<std::string> ExportNodes(const std::vector<model::Node>& nodes,
                                      const std::string& out, const model::Stats& stats,
                                      const config::Settings& settings);

}  // namespace tn::backend
