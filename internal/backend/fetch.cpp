// The concurrent fetch of every selected service and the raw response files.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/service.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "nodes/normalize.h"
#include "platform/files.h"

namespace tn::backend {

using base::Json;

namespace {

// The outcome of one service's task; each task writes only its own element.
struct Item {
  std::optional<base::Error> err;  // the node request failed
  std::int64_t rawSize = 0;
  std::vector<model::Node> nodes;
  std::vector<model::Warning> warnings;
  std::int64_t skipped = 0;
  nodes::RuleCounts rules;
};

// One file-name component made from a service id: path separators, NUL, control characters
// and the characters Windows forbids become "_". The id only ever appears between "nodes-"
// and ".json", so "." or ".." cannot name a folder.
std::string fileNamePart(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
        c == '"' || c == '<' || c == '>' || c == '|') {
      c = '_';
    }
  }
  return out;
}

// The raw list as an indented JSON array with sorted keys, written element by element so
// that the list is never copied into a single value.
std::string encodeRaw(const base::JsonList& raw) {
  if (raw.empty()) return "[]\n";
  const base::WriteOptions opts{.Indent = 2, .SortKeys = true};
  std::string out = "[";
  bool first = true;
  raw.ForEach([&](const Json& item) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    // Strings never hold a raw line feed in the encoded text, so every line feed starts a
    // line of the element that needs one more level of indentation.
    const std::string element = base::WriteJson(item, opts);
    std::size_t from = 0;
    for (std::size_t nl; (nl = element.find('\n', from)) != std::string::npos; from = nl + 1) {
      out.append(element, from, nl + 1 - from);
      out += "  ";
    }
    out.append(element, from, std::string::npos);
  });
  out += "\n]\n";
  return out;
}

}  // namespace

base::Status SaveRaw(const std::string& folder, const base::JsonList& raw,
                     const model::Subscription& sub) {
  if (base::Status made = platform::MakeDirs(folder, 0700); !made) return made;
  const std::string bytes = encodeRaw(raw);
  const std::filesystem::path target =
      std::filesystem::path(folder) / ("nodes-" + fileNamePart(sub.ServiceID) + ".json");
  return platform::ReplaceFile(target, bytes,
                           platform::AtomicWrite{.TempPrefix = ".raw-", .TempSuffix = ".tmp",
                                             .Mode = 0600, .Sync = false});
}

namespace {

// The name a service's warnings go under: its plan name, or its id when the name is blank.
std::string scopeOf(const model::Subscription& sub) {
  return base::TrimSpace(sub.PlanName).empty() ? sub.ServiceID : sub.PlanName;
}

base::Error cancelledError(const base::Context& ctx) {
  return ctx.Cancelled() ? base::Error("已取消", base::Cancelled{false})
                         : base::Error("已超时", base::Cancelled{true});
}

// Runs body(i) for every i below n on at most `slots` threads, the calling thread among them.
// Threads that cannot be had leave their share to the ones running.
template <class Body>
void runBounded(std::size_t n, std::size_t slots, std::atomic<std::size_t>& next, Body& body) {
  const auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(slots > 0 ? slots - 1 : 0);
  for (std::size_t w = 1; w < slots; ++w) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
}

// The traffic counters of a list of services, read on threads of their own (at most
// `slots` at once) while the caller does other work; each read gets kTrafficLimit.
class CounterReads {
 public:
  CounterReads(Service& service, const base::Context& ctx,
               const std::vector<model::Subscription>& subs, std::size_t slots)
      : service_(service),
        subs_(subs),
        slots_(slots),
        deadline_(ctx.Deadline),
        counters_(subs.size()),
        link_(ctx.Stop, [this] { stop_.request_stop(); }) {
    try {
      runner_ = std::jthread([this] { runBounded(subs_.size(), slots_, next_, body_); });
    } catch (const std::system_error&) {
      // no thread to spare: the counters are read in Finish
    }
  }
  CounterReads(const CounterReads&) = delete;
  CounterReads& operator=(const CounterReads&) = delete;
  ~CounterReads() {
    stop_.request_stop();
    if (runner_.joinable()) runner_.join();
  }

  /// Waits for the reads, at most `grace` (none: no bound), then stops those still running
  /// and returns the counters read.
  std::vector<std::optional<model::Bandwidth>> Finish(
      std::optional<std::chrono::milliseconds> grace) {
    if (runner_.joinable()) {
      std::unique_lock lock(mu_);
      const auto all = [this] { return done_ == subs_.size(); };
      if (grace) {
        cv_.wait_for(lock, *grace, all);
      } else {
        cv_.wait(lock, all);
      }
    } else {
      const auto until = std::chrono::steady_clock::now() +
                         grace.value_or(std::chrono::milliseconds::max() / 2);
      for (std::size_t i; (i = next_.fetch_add(1)) < subs_.size();) {
        if (std::chrono::steady_clock::now() >= until) break;
        read(i);
      }
    }
    stop_.request_stop();
    if (runner_.joinable()) runner_.join();
    return std::move(counters_);
  }

 private:
  void read(std::size_t i) {
    if (!stop_.stop_requested()) {
      base::Context ctx;
      ctx.Stop = stop_.get_token();
      ctx.Deadline = std::chrono::steady_clock::now() + kTrafficLimit;
      if (deadline_ && *deadline_ < *ctx.Deadline) ctx.Deadline = deadline_;
      base::Result<model::Bandwidth> bw = service_.Bandwidth(ctx, subs_[i]);
      if (bw && !stop_.stop_requested()) counters_[i] = std::move(*bw);
    }
    std::lock_guard lock(mu_);
    ++done_;
    cv_.notify_all();
  }

  Service& service_;
  const std::vector<model::Subscription>& subs_;
  std::size_t slots_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::vector<std::optional<model::Bandwidth>> counters_;  // each read writes its own
  std::stop_source stop_;
  std::atomic<std::size_t> next_{0};
  std::function<void(std::size_t)> body_ = [this](std::size_t i) { read(i); };
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t done_ = 0;
  std::stop_callback<std::function<void()>> link_;
  std::jthread runner_;  // last: it starts once everything above is made
};

std::size_t slotsFor(std::int64_t concurrency, std::size_t services) {
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(concurrency, 1, static_cast<std::int64_t>(std::max<std::size_t>(services, 1))));
}

// De-duplicates the nodes that passed the rules and counts what is left.
void dedupeAndCount(model::NodeLists& lists, model::Stats& stats) {
  stats.Duplicated += nodes::Dedupe(lists);
  stats.Kept = stats.TypeSS = stats.TypeTLS = 0;
  for (const model::Node& n : lists) {
    ++stats.Kept;
    if (n.Type == "ss") ++stats.TypeSS;
    if (n.Type == "tls") ++stats.TypeTLS;
  }
}

// An error of the fetch road, marked with the stage it ended in.
std::unexpected<base::Error> failedAt(base::FetchStage stage, base::Error err) {
  return base::Fail(base::Error::Wrap("", std::move(err), base::StageOf{stage}));
}

void emitEvent(const FetchProgress& progress, FetchEvent::Kind kind, std::size_t count = 0) {
  if (!progress) return;
  FetchEvent e;
  e.What = kind;
  e.Count = count;
  progress(e);
}

// Makes a Service and logs it in, reporting LoggingIn and LoggedIn.
base::Result<std::shared_ptr<Service>> loggedIn(const base::Context& ctx,
                                                const config::Settings& settings,
                                                const config::Credentials& credentials,
                                                const FetchProgress& progress,
                                                std::shared_ptr<Transport> http) {
  base::Result<std::shared_ptr<Service>> service = Service::New(settings, credentials, std::move(http));
  if (!service) return failedAt(base::FetchStage::Setup, service.error());
  if (ctx.Done()) return failedAt(base::FetchStage::Login, cancelledError(ctx));
  emitEvent(progress, FetchEvent::Kind::LoggingIn);
  if (base::Status ok = (*service)->Login(ctx); !ok) {
    if (ctx.Done()) return failedAt(base::FetchStage::Login, cancelledError(ctx));
    return failedAt(base::FetchStage::Login, ok.error());
  }
  emitEvent(progress, FetchEvent::Kind::LoggedIn);
  return service;
}

}  // namespace


base::Result<nodes::Rules> CompileRules(const config::Settings& settings) {
  nodes::RuleText text{.Include = settings.Include,
                       .Exclude = settings.Exclude,
                       .Rename = {},
                       .IncludeFrom = settings.RulesFrom.Include,
                       .ExcludeFrom = settings.RulesFrom.Exclude,
                       .RenameFrom = settings.RulesFrom.Rename};
  text.Rename.reserve(settings.Rename.size());
  for (const auto& [pattern, replacement] : settings.Rename) {
    text.Rename.push_back({pattern, replacement});
  }
  return nodes::Rules::Compile(text);
}

FetchResult ApplyRules(FetchResult unfiltered, const nodes::Rules& rules) {
  FetchResult r = std::move(unfiltered);
  if (!rules.Empty()) r.Rules = rules.Apply(r.Nodes);
  model::NodeLists lists(std::move(r.Nodes));
  dedupeAndCount(lists, r.Stats);
  r.Nodes = std::move(lists).Join();
  return r;
}

std::string RulesLine(const nodes::RuleCounts& counts) {
  return fmt::format("规则过滤：保留 {}，排除 {}，改名 {}", counts.Kept, counts.Excluded(),
                     counts.Renamed);
}

base::Result<FetchResult> Service::FetchAll(const base::Context& ctx,
                                            const std::vector<std::string>& serviceIDs,
                                            std::int64_t concurrency, const FetchProgress& progress,
                                            NodeShape shape) {
  base::Result<std::vector<model::Subscription>> listed = Subscriptions(ctx);
  if (!listed) {
    if (ctx.Done() && listed.error().Find<base::Cancelled>() != nullptr) {
      return base::Fail(cancelledError(ctx));
    }
    return base::Fail(listed.error());
  }

  std::vector<model::Subscription> subs;
  if (serviceIDs.empty()) {
    subs = std::move(*listed);
  } else {
    const std::unordered_set<std::string> wanted(serviceIDs.begin(), serviceIDs.end());
    for (model::Subscription& s : *listed) {
      if (wanted.contains(s.ServiceID)) subs.push_back(std::move(s));
    }
  }
  if (subs.empty()) return base::Fail("没有匹配的订阅");

  // A service listed more than once is fetched once, in its first place.
  std::vector<model::Warning> repeats;
  {
    std::unordered_map<std::string, std::size_t> seen;  // id -> times listed
    std::vector<model::Subscription> unique;
    unique.reserve(subs.size());
    for (model::Subscription& s : subs) {
      if (seen[s.ServiceID]++ == 0) unique.push_back(std::move(s));
    }
    if (unique.size() != subs.size()) {
      for (const model::Subscription& s : unique) {
        const std::size_t times = seen[s.ServiceID];
        if (times > 1) {
          repeats.push_back({scopeOf(s), fmt::format("服务列表里重复出现 {} 次，只拉取一次", times)});
        }
      }
    }
    subs = std::move(unique);
  }
  if (progress) {
    FetchEvent e;
    e.What = FetchEvent::Kind::Listed;
    e.Count = subs.size();
    progress(e);
  }

  // One slot per service. A pool of `concurrency` workers takes the services in list order,
  // which bounds the node requests in flight exactly as a gate in front of one task per
  // service would. The traffic counters are read beside them under a bound of their own, so
  // a slow network costs the round trips of the node lists and at most kTrafficLimit more.
  std::vector<Item> items(subs.size());
  std::mutex progressMu;
  std::size_t finished = 0;
  const auto nodesOf = [&](std::size_t i) {
    const model::Subscription& sub = subs[i];
    Item& item = items[i];
    base::Result<base::JsonList> raw = Nodes(ctx, sub);
    if (!raw) {
      item.err = std::move(raw.error());
    } else {
      item.rawSize = static_cast<std::int64_t>(raw->size());
      if (!settings_.Raw.empty()) {
        if (base::Status saved = SaveRaw(settings_.Raw, *raw, sub); !saved) {
          item.warnings.push_back({scopeOf(sub), "保存原始响应失败: " + saved.error().Text()});
        }
      }
      // The raw list is not needed past this point: normalising releases it as it goes.
      nodes::Normalized n = nodes::Normalize(std::move(*raw), settings_.SSRMode, sub);
      item.nodes = std::move(n.Nodes);
      item.skipped = n.Skipped;
      std::move(n.Warnings.begin(), n.Warnings.end(), std::back_inserter(item.warnings));
    }
    if (progress && !ctx.Done()) {
      std::lock_guard lock(progressMu);
      progress(FetchEvent{.What = FetchEvent::Kind::ServiceDone,
                          .Finished = ++finished,
                          .Count = subs.size(),
                          .Position = i,
                          .PlanName = sub.PlanName,
                          .ServiceID = sub.ServiceID,
                          .Nodes = static_cast<std::int64_t>(item.nodes.size()),
                          .Err = item.err});
    }
    if (shape != NodeShape::Unfiltered) item.rules = rules_.Apply(item.nodes);
  };
  std::vector<std::optional<model::Bandwidth>> counters;
  {
    const std::size_t slots = slotsFor(concurrency, subs.size());
    CounterReads reads(*this, ctx, subs, slots);
    std::atomic<std::size_t> nextNodes{0};
    runBounded(subs.size(), slots, nextNodes, nodesOf);
    counters = reads.Finish(kTrafficLimit);
  }  // every item and counter is written

  if (ctx.Done()) return base::Fail(cancelledError(ctx));

  FetchResult result;
  result.Stats.Warnings = std::move(repeats);
  nodes::RuleCounts rules;
  model::NodeLists lists;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.err) {
      result.Failures.push_back(result.Stats.Warnings.size());
      result.Stats.AddWarning(scopeOf(subs[i]), "拉取节点失败: " + item.err->Text());
      continue;
    }
    result.Stats.Total += item.rawSize;
    result.Stats.Skipped += item.skipped;
    std::move(item.warnings.begin(), item.warnings.end(),
              std::back_inserter(result.Stats.Warnings));
    rules += item.rules;
    lists.Add(std::move(item.nodes));
  }
  items.clear();

  if (shape == NodeShape::Unfiltered) {
    result.Nodes = std::move(lists).Join();
  } else {
    if (!rules_.Empty()) result.Rules = rules;
    dedupeAndCount(lists, result.Stats);
  }
  if (shape == NodeShape::PerService) {
    result.PerService = std::move(lists);
  } else if (shape == NodeShape::Joined) {
    result.Nodes = std::move(lists).Join();
  }
  for (std::optional<model::Bandwidth>& bw : counters) {
    if (bw) result.Bandwidth.push_back(std::move(*bw));
  }
  result.Subscriptions = std::move(subs);
  return result;
}

base::Result<FetchResult> LoginAndFetch(const base::Context& ctx, const config::Settings& settings,
                                        const config::Credentials& credentials,
                                        const FetchProgress& progress,
                                        std::shared_ptr<Transport> http, NodeShape shape) {
  base::Result<std::shared_ptr<Service>> service =
      loggedIn(ctx, settings, credentials, progress, std::move(http));
  if (!service) return std::unexpected(service.error());
  base::Result<FetchResult> result =
      (*service)->FetchAll(ctx, settings.ServiceIDs.value_or(std::vector<std::string>{}),
                           settings.Concurrency, progress, shape);
  if (!result) return failedAt(base::FetchStage::Fetch, result.error());
  emitEvent(progress, FetchEvent::Kind::Done);
  return result;
}

base::Result<ServiceList> ListServices(const base::Context& ctx, const config::Settings& settings,
                                       const config::Credentials& credentials,
                                       const FetchProgress& progress,
                                       std::shared_ptr<Transport> http) {
  base::Result<std::shared_ptr<Service>> service =
      loggedIn(ctx, settings, credentials, progress, std::move(http));
  if (!service) return std::unexpected(service.error());

  base::Result<std::vector<model::Subscription>> subs = (*service)->Subscriptions(ctx);
  if (ctx.Done()) return failedAt(base::FetchStage::Fetch, cancelledError(ctx));
  if (!subs) return failedAt(base::FetchStage::Fetch, subs.error());
  emitEvent(progress, FetchEvent::Kind::Listed, subs->size());

  ServiceList list;
  {
    CounterReads reads(**service, ctx, *subs, slotsFor(settings.Concurrency, subs->size()));
    list.Counters = reads.Finish(std::nullopt);
  }
  if (ctx.Done()) return failedAt(base::FetchStage::Fetch, cancelledError(ctx));
  if (!(*service)->Rules().Empty()) {
    base::Result<FetchResult> fetched =
        (*service)->FetchAll(ctx, settings.ServiceIDs.value_or(std::vector<std::string>{}),
                             settings.Concurrency, {}, NodeShape::PerService);
    if (ctx.Done()) return failedAt(base::FetchStage::Fetch, cancelledError(ctx));
    if (!fetched) return failedAt(base::FetchStage::Fetch, fetched.error());
    list.Rules = fetched->Rules;
  }
  list.Services = std::move(*subs);
  return list;
}

}  // namespace tn::backend
