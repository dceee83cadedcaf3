// The concurrent fetch of every selected service and the raw response files.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/service.h"
#include "base/fileio.h"
#include "nodes/normalize.h"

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
std::string encodeRaw(const Json::Array& raw) {
  if (raw.empty()) return "[]\n";
  const base::WriteOptions opts{.Indent = 2, .SortKeys = true};
  std::string out = "[";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    // Strings never hold a raw line feed in the encoded text, so every line feed starts a
    // line of the element that needs one more level of indentation.
    const std::string element = base::WriteJson(raw[i], opts);
    std::size_t from = 0;
    for (std::size_t nl; (nl = element.find('\n', from)) != std::string::npos; from = nl + 1) {
      out.append(element, from, nl + 1 - from);
      out += "  ";
    }
    out.append(element, from, std::string::npos);
  }
  out += "\n]\n";
  return out;
}

}  // namespace

base::Status SaveRaw(const std::string& folder, const Json::Array& raw,
                     const model::Subscription& sub) {
  if (base::Status made = base::MakeDirs(folder, 0700); !made) return made;
  const std::string bytes = encodeRaw(raw);
  const std::filesystem::path target =
      std::filesystem::path(folder) / ("nodes-" + fileNamePart(sub.ServiceID) + ".json");
  return base::ReplaceFile(target, bytes,
                           base::AtomicWrite{.TempPrefix = ".raw-", .TempSuffix = ".tmp",
                                             .Mode = 0600, .Sync = false});
}

base::Result<FetchResult> Service::FetchAll(const base::Context& ctx,
                                            const std::vector<std::string>& serviceIDs,
                                            std::int64_t concurrency) {
  base::Result<std::vector<model::Subscription>> listed = Subscriptions(ctx);
  if (!listed) return base::Fail(listed.error());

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

  // One slot per service. A pool of `concurrency` workers takes the services in list order,
  // which bounds the node requests in flight exactly as a gate in front of one task per
  // service would.
  std::vector<Item> items(subs.size());
  const auto runOne = [&](std::size_t i) {
    const model::Subscription& sub = subs[i];
    Item& item = items[i];
    base::Result<Json::Array> raw = Nodes(ctx, sub);
    if (!raw) {
      item.err = std::move(raw.error());
      return;
    }
    item.rawSize = static_cast<std::int64_t>(raw->size());
    if (!settings_.Raw.empty()) {
      if (base::Status saved = SaveRaw(settings_.Raw, *raw, sub); !saved) {
        item.warnings.push_back({sub.PlanName, "保存原始响应失败: " + saved.error().Text()});
      }
    }
    // The raw list is not needed past this point: normalising releases it as it goes.
    nodes::Normalized n = nodes::Normalize(std::move(*raw), settings_.SSRMode, sub);
    item.nodes = std::move(n.Nodes);
    item.skipped = n.Skipped;
    std::move(n.Warnings.begin(), n.Warnings.end(), std::back_inserter(item.warnings));
  };
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < subs.size();) runOne(i);
  };
  {
    const std::size_t slots = static_cast<std::size_t>(
        std::clamp<std::int64_t>(concurrency, 1, static_cast<std::int64_t>(subs.size())));
    std::vector<std::jthread> pool;
    pool.reserve(slots - 1);
    for (std::size_t w = 1; w < slots; ++w) {
      try {
        pool.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running (and this one) do the rest
      }
    }
    worker();  // the calling thread is one of the workers
  }  // joins the pool; every item is written

  FetchResult result;
  std::size_t count = 0;
  for (const Item& item : items) count += item.nodes.size();
  std::vector<model::Node> all;
  all.reserve(count);
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.err) {
      result.Stats.AddWarning(subs[i].PlanName, "拉取节点失败: " + item.err->Text());
      continue;
    }
    result.Stats.Total += item.rawSize;
    result.Stats.Skipped += item.skipped;
    std::move(item.warnings.begin(), item.warnings.end(),
              std::back_inserter(result.Stats.Warnings));
    std::move(item.nodes.begin(), item.nodes.end(), std::back_inserter(all));
    std::vector<model::Node>().swap(item.nodes);  // give the moved-from records back now
  }
  items.clear();

  nodes::Deduped unique = nodes::Dedupe(std::move(all));
  result.Nodes = std::move(unique.Nodes);
  result.Stats.Kept = static_cast<std::int64_t>(result.Nodes.size());
  result.Stats.Duplicated = unique.Dropped;
  for (const model::Node& n : result.Nodes) {
    if (n.Type == "ss") ++result.Stats.TypeSS;
    if (n.Type == "tls") ++result.Stats.TypeTLS;
  }

  for (const model::Subscription& sub : subs) {
    base::Result<model::Bandwidth> bw = Bandwidth(ctx, sub);
    if (bw) result.Bandwidth.push_back(std::move(*bw));
  }
  result.Subscriptions = std::move(subs);
  return result;
}

}  // namespace tn::backend
