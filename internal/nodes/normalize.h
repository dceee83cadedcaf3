#pragma once
// Turns the raw node list of one subscription into clean Node records, and removes repeated
// nodes from the combined list. Pure: no files, clock, environment or logging.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "model/types.h"

namespace tn::nodes {

/// What Normalize makes of one raw list.
/// Warnings kept per list: past this many dropped objects, one last warning counts the rest,
/// so a hostile answer of millions of bad objects cannot grow memory without bound.
inline constexpr std::size_t kWarningsKept = 1000;

struct Normalized {
  std::vector<model::Node> Nodes;        ///< in raw-list order
  /// One per dropped object, in raw-list order; past kWarningsKept, one more that counts the
  /// objects dropped without a warning of their own.
  std::vector<model::Warning> Warnings;
  std::int64_t Skipped = 0;              ///< raw elements that did not become a node
  std::int64_t Unlisted = 0;             ///< dropped objects beyond kWarningsKept
  bool operator==(const Normalized&) const = default;
};

/// One subscription's raw node list -> nodes, warnings and the skip count
/// (Nodes.size() + Skipped == raw.size()). An unsupported plan type skips the whole list
/// with one warning scoped to the plan name. Non-object elements are skipped silently.
Normalized Normalize(const base::Json::Array& raw, std::string_view ssrMode,
                     const model::Subscription& sub);
/// The same, releasing the raw list element by element while it works; `raw` is left empty.
Normalized Normalize(base::Json::Array&& raw, std::string_view ssrMode,
                     const model::Subscription& sub);
/// The same for a list as an answer is read (objects kept, other elements only counted);
/// `raw` is left empty.
Normalized Normalize(base::JsonList&& raw, std::string_view ssrMode,
                     const model::Subscription& sub);

/// The members of one raw node object that normalisation reads; absent ones are not Present.
struct NodeFields {
  base::JsonView Alias, Enable, Hostname, Port, Password, Encryption, Sni, SniName, Servername,
      Username, Group, Location, Emoji, Category, Radio, UniqueID;
};
/// Puts a member into its field when normalisation reads that name; a later member of the
/// same name replaces an earlier one, as in the object a whole-value reader keeps.
void AddNodeField(NodeFields& fields, std::string_view name, const base::JsonView& value);
/// One raw object's fields -> a node of `type` ("ss" or "tls") appended to out.Nodes, or a
/// skip counted in `out` with its warning.
void NormalizeNode(const NodeFields& fields, std::string_view type,
                   const model::Subscription& sub, Normalized& out);

struct Deduped {
  std::vector<model::Node> Nodes;  ///< first occurrence of each Key(), input order
  std::int64_t Dropped = 0;
};

/// Removes nodes whose Key() was seen before; linear, one hash set sized to the input.
Deduped Dedupe(std::vector<model::Node> nodes);
/// The same in place, over lists read one after the other: what is dropped goes from its
/// own list. Returns how many were dropped.
std::int64_t Dedupe(model::NodeLists& nodes);

// The building blocks below are exposed for tests.

/// "ss" or "tls" for a plan type (trimmed, lower-cased); nullopt when unsupported. SSR plans
/// are unsupported when the SSR mode is "skip" (any letter case, not trimmed).
std::optional<std::string> nodeTypeFor(std::string_view planType, std::string_view ssrMode);

struct HostPort {
  std::string Host;
  std::int64_t Port = 0;
  bool operator==(const HostPort&) const = default;
};

/// Host text and port member -> host and port. A port of 1 or more keeps the host whole
/// (it may be a bare IPv6 address); otherwise "host:port" or "[v6]:port" in the host text
/// supplies the port. The port is not range-checked here.
HostPort splitHostPort(std::string_view host, std::int64_t port);

/// A server name without its ":port" part; trimmed.
std::string stripPort(std::string_view s);

}  // namespace tn::nodes
