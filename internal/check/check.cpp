/*
 * Checks a YAML configuration for a proxy client by pulling events from an EventSource and
 * reporting what the client would refuse or ignore. The top mapping sends each known key to a
 * section handler; entries of proxies, groups and providers are read into Node trees whose nodes
 * and strings are reused from one entry to the next, flattened with their merged keys by fieldsOf,
 * and typed lazily through typedOf. Findings made while an entry is read go to a local list and
 * get the entry's place once its name is known. Names that cannot be resolved yet are kept as
 * pending references and settled in crossReferences after the whole stream has been read, where
 * group loops are also found. checkText runs one Checker on the text read in halves and, when they
 * did not fit, runs a second on the text read whole.
 */
#include "check/check.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "base/strings.h"
#include "base/viewmap.h"
#include "check/events.h"
#include "check/ruleset.h"
#include "check/scalar.h"
#include "model/cipher.h"

namespace tn::check {
namespace fs = std::filesystem;
namespace {

// A float that is a whole number within the range of int64, as that integer. Infinities,
// NaN and values out of range are none (converting them would be undefined).
std::optional<std::int64_t> wholeNumber(double f) {
  // 2^63 is exactly representable as a double, and int64 holds [-2^63, 2^63 - 1]. So -2^63 passes
  // and converts exactly, 2^63 itself fails `f >= kLimit`, 1.5 fails the trunc test, and 42.0
  // becomes 42.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(f) || f < -kLimit || f >= kLimit || f != std::trunc(f)) return std::nullopt;
  return static_cast<std::int64_t>(f);
}

// A "<<" key is a merge key when it is plain and untagged, or when it carries this tag explicitly;
// a quoted "<<" is an ordinary key (see isMergeKey).
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// ---- Facts about the client ------------------------------------------------------------

// Policies the client defines itself. GLOBAL is a group it builds after the user's groups,
// so rules may name it but group members may not (unless the user defines it).
constexpr std::string_view kBuiltins[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};

// A linear search over the five names. GLOBAL is not among them, so callers that must refuse or
// accept it test it on their own.
bool isBuiltin(std::string_view s) {
  return std::find(std::begin(kBuiltins), std::end(kBuiltins), s) != std::end(kBuiltins);
}

// The top-level keys the client knows. A key outside this list gets an "unknown-key" warning in
// section, and suggestKey ranks these names by edit distance to guess what was meant.
constexpr std::string_view kTopKeys[] = {"port",
                                         "socks-port",
                                         "redir-port",
                                         "tproxy-port",
                                         "mixed-port",
                                         "ss-config",
                                         "vmess-config",
                                         "inbound-tfo",
                                         "inbound-mptcp",
                                         "authentication",
                                         "skip-auth-prefixes",
                                         "lan-allowed-ips",
                                         "lan-disallowed-ips",
                                         "allow-lan",
                                         "bind-address",
                                         "mode",
                                         "unified-delay",
                                         "log-level",
                                         "ipv6",
                                         "external-controller",
                                         "external-controller-pipe",
                                         "external-controller-unix",
                                         "external-controller-tls",
                                         "external-controller-cors",
                                         "external-ui",
                                         "external-ui-url",
                                         "external-ui-name",
                                         "external-doh-server",
                                         "secret",
                                         "interface-name",
                                         "routing-mark",
                                         "tunnels",
                                         "geo-auto-update",
                                         "geo-update-interval",
                                         "geodata-mode",
                                         "geodata-loader",
                                         "geosite-matcher",
                                         "geox-url",
                                         "tcp-concurrent",
                                         "find-process-mode",
                                         "global-client-fingerprint",
                                         "global-ua",
                                         "etag-support",
                                         "keep-alive-idle",
                                         "keep-alive-interval",
                                         "disable-keep-alive",
                                         "proxy-providers",
                                         "rule-providers",
                                         "proxies",
                                         "proxy-groups",
                                         "rules",
                                         "sub-rules",
                                         "listeners",
                                         "hosts",
                                         "dns",
                                         "ntp",
                                         "tun",
                                         "tuic-server",
                                         "iptables",
                                         "experimental",
                                         "profile",
                                         "sniffer",
                                         "tls",
                                         "clash-for-android",
                                         "ebpf",
                                         "auto-redir",
                                         "use-hosts",
                                         "use-system-hosts"};

// section sends keys from these three lists to topTyped, which wants a single scalar of the right
// type; only the ports are also range-checked there, against 0–65535.
constexpr std::string_view kTopPorts[] = {"port", "socks-port", "redir-port", "tproxy-port",
                                          "mixed-port"};
constexpr std::string_view kTopInts[] = {"keep-alive-interval", "keep-alive-idle", "routing-mark",
                                         "geo-update-interval"};
constexpr std::string_view kTopBools[] = {
    "allow-lan",       "ipv6",        "unified-delay", "tcp-concurrent",
    "geo-auto-update", "inbound-tfo", "inbound-mptcp", "disable-keep-alive"};

// A proxy whose type is a real string outside this list gets a "proxy-type" problem.
constexpr std::string_view kProxyTypes[] = {
    "ss",     "ssr",  "vmess", "vless", "trojan", "hysteria", "hysteria2", "tuic", "wireguard",
    "socks5", "http", "snell", "ssh",   "mieru",  "anytls",   "direct",    "dns"};
// Fields that typedFields checks as strings through stringView: a number whose text changes, a
// truth value or a date is reported.
constexpr std::string_view kProxyStrings[] = {"name",
                                              "server",
                                              "cipher",
                                              "password",
                                              "username",
                                              "sni",
                                              "servername",
                                              "network",
                                              "uuid",
                                              "plugin",
                                              "obfs",
                                              "obfs-host",
                                              "obfs-param",
                                              "protocol",
                                              "protocol-param",
                                              "client-fingerprint",
                                              "fingerprint",
                                              "flow",
                                              "ip-version",
                                              "interface-name",
                                              "dialer-proxy",
                                              "private-key",
                                              "public-key",
                                              "pre-shared-key",
                                              "psk",
                                              "auth",
                                              "auth-str",
                                              "obfs-password",
                                              "token",
                                              "congestion-controller",
                                              "udp-relay-mode",
                                              "packet-encoding",
                                              "ports",
                                              "up",
                                              "down",
                                              "ip",
                                              "ipv6",
                                              "encryption",
                                              "ca",
                                              "ca-str"};
// Fields checked through intValue: quoted numbers are taken as the client converts them, and
// floats must be whole.
constexpr std::string_view kProxyInts[] = {
    "alterId",          "version",     "mtu",         "routing-mark", "udp-over-tcp-version",
    "recv-window-conn", "recv-window", "hop-interval"};
// Fields checked through boolValue, which accepts numbers and truth-value text as well as true and
// false.
constexpr std::string_view kProxyBools[] = {
    "udp",          "tls",         "tfo",       "mptcp",      "skip-cert-verify",
    "udp-over-tcp", "disable-sni", "fast-open", "reduce-rtt", "disable-mtu-discovery"};

// A group whose type is a string outside this list gets a "group-type" problem.
constexpr std::string_view kGroupTypes[] = {"select", "url-test", "fallback", "load-balance",
                                            "relay"};
// String, int and bool fields of a group, used together through kindTable in group.
constexpr std::string_view kGroupStrings[] = {"type",
                                              "url",
                                              "filter",
                                              "exclude-filter",
                                              "exclude-type",
                                              "interface-name",
                                              "expected-status",
                                              "strategy",
                                              "icon"};
constexpr std::string_view kGroupInts[] = {"interval", "tolerance", "timeout", "max-failed-times",
                                           "routing-mark"};
constexpr std::string_view kGroupBools[] = {
    "lazy", "disable-udp", "hidden", "include-all", "include-all-proxies", "include-all-providers"};

// Rule types as the client spells them, upper case; ruleType upper-cases what is written before
// searching here and returns the view into this array, so it outlives the rule's text.
constexpr std::string_view kRuleTypes[] = {"DOMAIN",
                                           "DOMAIN-SUFFIX",
                                           "DOMAIN-KEYWORD",
                                           "DOMAIN-REGEX",
                                           "DOMAIN-WILDCARD",
                                           "GEOSITE",
                                           "GEOIP",
                                           "SRC-GEOIP",
                                           "IP-ASN",
                                           "SRC-IP-ASN",
                                           "IP-CIDR",
                                           "IP-CIDR6",
                                           "SRC-IP-CIDR",
                                           "IP-SUFFIX",
                                           "SRC-IP-SUFFIX",
                                           "SRC-PORT",
                                           "DST-PORT",
                                           "IN-PORT",
                                           "IN-USER",
                                           "IN-NAME",
                                           "IN-TYPE",
                                           "PROCESS-NAME",
                                           "PROCESS-PATH",
                                           "PROCESS-NAME-REGEX",
                                           "PROCESS-PATH-REGEX",
                                           "PROCESS-NAME-WILDCARD",
                                           "PROCESS-PATH-WILDCARD",
                                           "UID",
                                           "NETWORK",
                                           "DSCP",
                                           "RULE-SET",
                                           "AND",
                                           "OR",
                                           "NOT",
                                           "SUB-RULE",
                                           "MATCH"};

// Linear search over any of the name tables above; N is deduced from the array.
template <std::size_t N>
bool oneOf(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Levenshtein distance kept in a single row of |b|+1 cells: before cell j is overwritten, `diag`
// holds the previous row's value at j-1. Example: "prot" to "port" is 2, two substitutions, since
// a swap of neighbours is not one step. Time is |a|·|b|.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Keys longer than this are no misspelling of a key the client knows: nothing is suggested
// for them, and the work per key stays small.
constexpr std::size_t kSuggestMost = 64;

// What a misspelt or old top-level key most likely meant.
std::string suggestKey(std::string_view key) {
  // With the length cap, each distance costs at most 64 times the length of a known key.
  if (key.size() > kSuggestMost) return "";
  // Old or misspelt forms of section names, compared after lower-casing and tried before any
  // distance is computed.
  static const std::pair<std::string_view, std::string_view> kOld[] = {
      {"proxy", "proxies"},
      {"proxy group", "proxy-groups"},
      {"proxy-group", "proxy-groups"},
      {"proxy_groups", "proxy-groups"},
      {"rule", "rules"},
      {"proxy-provider", "proxy-providers"},
      {"rule-provider", "rule-providers"}};
  const std::string lower = base::AsciiLower(key);
  for (const auto& [from, to] : kOld) {
    if (lower == from) return std::string(to);
  }
  std::string best;
  // Starting at 3 means only keys at distance 0 to 2 are suggested; a later key must be strictly
  // closer, so a tie keeps the earlier key in kTopKeys order.
  std::size_t bestDistance = 3;
  for (std::string_view k : kTopKeys) {
    // The difference in length is a lower bound on the edit distance, so a key at least as far in
    // length cannot beat the best so far and the quadratic work is skipped.
    const std::size_t apart = lower.size() > k.size() ? lower.size() - k.size() : k.size() - lower.size();
    if (apart >= bestDistance) continue;  // as far at least
    const std::size_t d = editDistance(lower, k);
    if (d < bestDistance) {
      bestDistance = d;
      best = std::string(k);
    }
  }
  // Empty when no known key is within distance 2; section then prints the message without a guess.
  return best;
}

// ASCII only: bytes outside a–z, including those of UTF-8 sequences, are kept as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Every rule field is compared after this, so "DOMAIN, a.com , Proxy" yields the target "Proxy".
std::string_view trim(std::string_view s) { return base::TrimSpace(s); }

// A text from the file as a finding quotes it: in quotes, with escapes, and cut short.
std::string quote(std::string_view s) { return base::Quote(base::Clip(s)); }

// ---- A small tree of one entry -----------------------------------------------------------

struct Node;

// The items of a node that count, as references.
class Children {
 public:
  // A view over the first `n` pointers of a node's items; adding to that node afterwards can move
  // the vector's storage, so a Children is used only while the node is not grown.
  Children(Node* const* items, std::size_t n) : items_(items), n_(n) {}
  std::size_t size() const { return n_; }
  const Node& operator[](std::size_t i) const { return *items_[i]; }

  // Just enough of an iterator for a range-for: it steps over the pointers and dereferences twice
  // to give the node.
  struct Iterator {
    Node* const* at;
    const Node& operator*() const { return **at; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at != other.at; }
  };
  Iterator begin() const { return {items_}; }
  Iterator end() const { return {items_ + n_}; }

 private:
  Node* const* items_;
  std::size_t n_;
};

// The nodes below the entries read, many to a block: the tens of thousands of members of a
// group take a few allocations, not one each. A node stays where it is until the checker
// ends, kept by the node it was made for, for the entries after.
class NodePool {
 public:
  /// Blocks are charged to `src`.
  // Made and ended where Node is complete: the blocks hold nodes.
  explicit NodePool(EventSource& src);
  // Defaulted in the source file after Node is complete, since destroying the blocks needs Node's
  // destructor.
  ~NodePool();
  // Hands out the next node of the last block, starting a block when it is full; nodes are never
  // given back one by one.
  Node* Make();

 private:
  EventSource& src_;
  // Nodes per block: with the charge in Make, each block of 1024 nodes is counted once against the
  // text's budget.
  static constexpr std::size_t kBlock = 1024;
  std::vector<std::unique_ptr<Node[]>> blocks_;
  // Starting at kBlock makes the first Make allocate the first block.
  std::size_t used_ = kBlock;  // of the last block
};

struct Node {
  // Set by read for each node it fills; a reused node keeps its old kind until then.
  enum Kind : unsigned char { Scalar, Seq, Map } kind = Scalar;
  // Whether the scalar was written without quotes; Resolve and the YAML 1.1 word test in topTyped
  // depend on it.
  bool plain = false;
  mutable bool isTyped = false;  // `typed` holds this scalar's type
  // The line of the event the node was read from, used by every finding about it.
  std::size_t line = 0;
  // For a scalar, `text` is its value; `tag` is empty unless the YAML gave one. read swaps both in
  // from the event so their room is kept.
  std::string text, tag;
  // A sequence's items; a mapping's keys and values, alternating. Only the first `used`
  // count: the rest are kept from an earlier entry so their strings keep their room. Each
  // item has a place of its own, so a list of tens of thousands grows without moving them.
  std::vector<Node*> items;
  // Reset to 0 by add and by callers before an entry is read, which empties the node without
  // freeing the items beyond `used`.
  std::size_t used = 0;
  // How the client types this scalar, once asked (see typedOf): most are asked several
  // times. Apart from the node, which it would make half as big again: the members of a
  // group of tens of thousands are never asked. A node kept for the next entry keeps it.
  mutable std::unique_ptr<Typed> typed;

  // Only the items counted by `used`; the rest belong to no current entry.
  Children children() const { return {items.data(), used}; }
  // Reuses the next kept node if there is one, else takes a new one from the pool. Only `used` is
  // reset here; kind, line, text and the rest are overwritten by read, and their strings keep
  // their capacity.
  Node& add(NodePool& pool) {
    if (used == items.size()) items.push_back(pool.Make());
    Node& n = *items[used++];
    n.used = 0;
    return n;
  }
};

NodePool::NodePool(EventSource& src) : src_(src) {}
NodePool::~NodePool() = default;

// Charges the budget before the block is made; the block is made whether or not the charge fits.
Node* NodePool::Make() {
  if (used_ == kBlock) {
    // With the room of the lists that point to them. On failure, reading stops at the next
    // event.
    src_.Charge(kBlock * (sizeof(Node) + 2 * sizeof(Node*)));
    blocks_.push_back(std::make_unique<Node[]>(kBlock));
    used_ = 0;
  }
  return &blocks_.back()[used_++];
}

// Tested on built nodes in fieldsOf: the value of such a key is a merge source, not a field.
bool isMergeKey(const Node& k) {
  return k.kind == Node::Scalar && k.text.size() == 2 && k.text[0] == '<' && k.text[1] == '<' &&
         ((k.plain && k.tag.empty()) || k.tag == kMergeTag);
}

// The same test on a raw event, for read and the top level, which must decide before any node is
// built.
bool isMergeKey(const Event& k) {
  return k.Type == Ev::Scalar && k.Value.size() == 2 && k.Value[0] == '<' && k.Value[1] == '<' &&
         ((k.Plain && k.Tag.empty()) || k.Tag == kMergeTag);
}

// Resolves once and caches the result; read clears `isTyped` when it reuses a node, so a stale
// type is never returned, while the Typed allocation itself is kept for the next scalar.
const Typed& typedOf(const Node& n) {
  if (!n.isTyped) {
    if (!n.typed) n.typed = std::make_unique<Typed>();
    *n.typed = Resolve(n.text, n.plain, n.tag);
    n.isTyped = true;
  }
  return *n.typed;
}

// Field names are short and many have the same length ("name", "type", "port"): the first
// byte tells most of them apart before the bytes are compared at all.
bool same(std::string_view a, std::string_view b) {
  // An empty `b` with equal size means both are empty, and the first-byte test would index past
  // the end, so it is skipped.
  return a.size() == b.size() &&
         (b.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), b.size()) == 0));
}

// The pairs of an entry as the decoder sees them: explicit keys, then the keys of merged
// mappings that are not set yet (an earlier source wins).
struct Fields {
  std::vector<std::pair<const Node*, const Node*>> pairs;

  // The value of `key`, merged or explicit, or null when the entry does not set it.
  const Node* get(std::string_view key) const {
    for (const auto& [k, v] : pairs) {
      if (same(k->text, key)) return v;
    }
    return nullptr;
  }
  // The key node of `key`, for the line of the key rather than of its value.
  const Node* keyOf(std::string_view key) const {
    for (const auto& [k, v] : pairs) {
      if (same(k->text, key)) return k;
    }
    return nullptr;
  }
};

// Into `f`, whose room is kept from the entry before.
void fieldsOf(const Node& map, Fields& f) {
  // clear keeps the vector's capacity, so the entry after reuses it.
  f.pairs.clear();
  std::vector<const Node*> merges;
  const Children items = map.children();
  f.pairs.reserve(items.size() / 2);
  // `i + 1 < size` leaves out an unpaired trailing item.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const Node& k = items[i];
    // Non-scalar keys can never match a field name, so they are dropped.
    if (k.kind != Node::Scalar) continue;
    if (isMergeKey(k)) {
      merges.push_back(&items[i + 1]);
      continue;
    }
    // A repeated explicit key keeps its first value; the repetition itself was already reported by
    // KeySet while the entry was read.
    if (f.get(k.text) == nullptr) f.pairs.emplace_back(&k, &items[i + 1]);
  }
  std::vector<const Node*> sources;
  // A merge value may be one mapping or a sequence of mappings; scalars and other items add
  // nothing.
  for (const Node* m : merges) {
    if (m->kind == Node::Map) sources.push_back(m);
    if (m->kind == Node::Seq) {
      for (const Node& item : m->children()) {
        if (item.kind == Node::Map) sources.push_back(&item);
      }
    }
  }
  // Sources are flattened in the order written, each with its own merges first, and only keys not
  // yet present are added. Example: {a: 1, <<: [{a: 2, b: 3}, {b: 4, c: 5}]} gives a→1, b→3, c→5.
  for (const Node* s : sources) {
    Fields inner;
    fieldsOf(*s, inner);
    for (const auto& p : inner.pairs) {
      if (f.get(p.first->text) == nullptr) f.pairs.push_back(p);
    }
  }
}

// The by-value form, for entries whose fields are not kept in fields_.
Fields fieldsOf(const Node& map) {
  Fields f;
  fieldsOf(map, f);
  return f;
}

// ---- The checker -------------------------------------------------------------------------

// Lets the name tables be asked with a string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// Keeps copies of strings for the checker's lifetime, many to a block: the names of tens of
// thousands of proxies cost a few allocations, not one each.
class Arena {
 public:
  // A string over a quarter block, 16 KiB, gets an allocation of its own so it does not waste a
  // block. Others go into the last block, and a new block is started when one does not fit,
  // leaving the old block's tail unused. The returned views stay valid for the arena's life, since
  // the character arrays never move.
  std::string_view Keep(std::string_view s) {
    if (s.size() > kBlock / 4) {
      big_.push_back(std::make_unique<char[]>(s.size()));
      std::memcpy(big_.back().get(), s.data(), s.size());
      return {big_.back().get(), s.size()};
    }
    if (blocks_.empty() || used_ + s.size() > kBlock) {
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    // memcpy is not called with an empty source, whose data pointer may be null.
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    used_ += s.size();
    return {at, s.size()};
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_, big_;
  std::size_t used_ = 0;
};

// `line` is that of the proxy's name key; `index` lets crossReferences place a finding on the
// proxy and lets isProxyName guess the next member.
struct ProxyName {
  std::size_t line = 0;
  std::size_t index = 0;  // in "proxies"
};

// A name used before it can be resolved: where it was written, the place for its finding, and for
// a member the index of the group naming it, or SIZE_MAX when that group has no usable name.
struct Ref {
  std::string name;
  std::size_t line = 0;
  std::string place;
  std::size_t group = 0;  // for group members: the group's index
};

// `place` is the group's entry place, reused for loop findings; `edges` are filled only in
// crossReferences, from members that turn out to be groups.
struct Group {
  std::string name, place;
  std::size_t line = 0;
  std::vector<std::size_t> edges;  // member groups
};

class Checker {
 public:
  // Members are built in declaration order, so src_ exists before pool_ takes it. The per-depth
  // pools have an entry for each depth read can reach, which it keeps at or below kMaxDepth.
  Checker(std::string_view text, const Options& options)
      : src_(text, options.HalvesFrom),
        options_(options),
        keyPool_(kMaxDepth + 2),
        eventPool_(kMaxDepth + 2),
        pool_(src_) {
    // The text's size drives the estimates in reserve.
    reserve(text.size());
  }

  // For text still arriving, the caller's size hint stands in for the size in the estimates.
  Checker(GrowingText& text, std::size_t sizeHint, const Options& options)
      : src_(text, sizeHint, options.HalvesFrom, options.End),
        options_(options),
        keyPool_(kMaxDepth + 2),
        eventPool_(kMaxDepth + 2),
        pool_(src_) {
    reserve(sizeHint);
  }

  /// After Run: the halves did not fit, and the text must be read again whole.
  bool Resplit() { return src_.Why() == Stop::Resplit || src_.Unsettled(); }

  // The order matters: firstDocument checks, Drain consumes the rest so a YAML error anywhere
  // stops the stream, and finish then decides between that error and the findings.
  base::Result<Report> Run() {
    firstDocument();
    // The rest is read too: libyaml's fault anywhere in the text is the verdict, before
    // anything found in the first document.
    src_.Drain();
    return finish();
  }

 private:
  // A standalone node for one scalar event, so a section's value can be typed, say tested for
  // null, without reading it into a tree.
  static Node nodeOf(const Event& ev) {
    Node n;
    n.line = ev.Line;
    n.text = ev.Value;
    n.tag = ev.Tag;
    n.plain = ev.Plain;
    return n;
  }

  // Counts every finding by code. Past kListedFindings of one code a finding is only counted in
  // MoreWarnings or MoreProblems, so Problems() and Warnings() still give the full totals. While
  // an entry is read, local_ collects findings so flushLocal can give them the entry's place.
  void add(Severity level, std::size_t line, std::string place, std::string code,
           std::string message) {
    if (++madeOf_[code] > kListedFindings) {
      ++(level == Severity::Warning ? report_.MoreWarnings : report_.MoreProblems)[code];
      return;
    }
    Finding f{level, line, std::move(place), std::move(message), std::move(code)};
    if (local_) {
      local_->push_back(std::move(f));
    } else {
      report_.Findings.push_back(std::move(f));
    }
  }
  void problem(std::size_t line, std::string place, std::string code, std::string message) {
    add(Severity::Problem, line, std::move(place), std::move(code), std::move(message));
  }
  void warning(std::size_t line, std::string place, std::string code, std::string message) {
    add(Severity::Warning, line, std::move(place), std::move(code), std::move(message));
  }

  // Findings made while an entry is read get the entry's place once its name is known.
  void flushLocal(std::vector<Finding>& found, const std::string& place) {
    for (Finding& f : found) {
      if (f.Place.empty()) f.Place = place;
      report_.Findings.push_back(std::move(f));
    }
    found.clear();
  }

  // ---- Reading nodes ----

  // Reads (keep) or walks over the node that `first` starts; every mapping on the way is
  // checked for repeated keys. False when reading stopped. A kept node takes the strings of
  // `first`, which is left with others.
  bool read(Event& first, Node* out, int depth) {
    if (depth > kMaxDepth) {
      src_.Fail(Stop::TooDeep, first.Line, "嵌套过深");
      return false;
    }
    if (out) {
      out->line = first.Line;
      out->isTyped = false;
      // The swap is skipped when both tags are empty, the usual case; otherwise the event takes
      // the node's old tag, whose room it reuses.
      if (!first.Tag.empty() || !out->tag.empty()) out->tag.swap(first.Tag);
    }
    switch (first.Type) {
      case Ev::Scalar:
        if (out) {
          out->kind = Node::Scalar;
          out->text.swap(first.Value);
          out->plain = first.Plain;
        }
        return true;
      case Ev::SeqStart: {
        if (out) out->kind = Node::Seq;
        // One event buffer per depth serves every item in turn; the item's own read works at depth
        // + 1, so this buffer is free again when it returns.
        Event& ev = eventPool_[static_cast<std::size_t>(depth)][0];
        for (;;) {
          if (!src_.Next(ev)) return false;
          if (ev.Type == Ev::SeqEnd) return true;
          Node* item = nullptr;
          if (out) item = &out->add(pool_);
          if (!read(ev, item, depth + 1)) return false;
        }
      }
      case Ev::MapStart: {
        if (out) out->kind = Node::Map;
        // Keys are checked for repeats even when the mapping is only walked over, so a repeated
        // key anywhere is reported.
        KeySet keys(keyPool_[static_cast<std::size_t>(depth)]);
        Event& k = eventPool_[static_cast<std::size_t>(depth)][0];
        Event& v = eventPool_[static_cast<std::size_t>(depth)][1];
        for (;;) {
          if (!src_.Next(k)) return false;
          if (k.Type == Ev::MapEnd) return true;
          // Merge keys and non-scalar keys are not registered: "<<" may appear more than once.
          if (k.Type == Ev::Scalar && !isMergeKey(k)) keys.Add(k.Value, k.Line, *this);
          Node* key = nullptr;
          if (out) key = &out->add(pool_);
          if (!read(k, key, depth + 1)) return false;
          if (!src_.Next(v)) return false;
          Node* value = nullptr;
          if (out) value = &out->add(pool_);
          if (!read(v, value, depth + 1)) return false;
        }
      }
      // Any other event where a node should start, such as an end or a document event, means the
      // stream is not YAML the checker can read.
      default:
        src_.Fail(Stop::NotYaml, first.Line, "意外的 YAML 事件");
        return false;
    }
  }
  // read takes a mutable event; with no node to fill it swaps nothing, so the copy only meets the
  // signature. Skipped nodes start at depth 1.
  bool skip(const Event& first) {
    Event copy = first;
    return read(copy, nullptr, 1);
  }

  // The keys of one mapping; a repeated one is refused by the client's library
  // ("mapping key "x" already defined at line N").
  class KeySet {
   public:
    // Uses its own vector; the top level and provider sections take this form, since they are not
    // nested in read.
    KeySet() : small_(own_) {}
    // Borrows a vector that mappings at one depth take turns with.
    explicit KeySet(std::vector<std::pair<std::string, std::size_t>>& pool) : small_(pool) {
      small_.clear();
    }
    KeySet(const KeySet&) = delete;
    KeySet& operator=(const KeySet&) = delete;

    void Add(const std::string& key, std::size_t line, Checker& c) {
      if (small_.size() < 16) {
        for (const auto& [k, l] : small_) {
          if (same(k, key)) return c.repeated(key, line, l);
        }
        small_.emplace_back(key, line);
        return;
      }
      if (big_.empty()) big_.insert(small_.begin(), small_.end());
      auto [it, fresh] = big_.emplace(key, line);
      if (!fresh) c.repeated(key, line, it->second);
    }

   private:
    std::vector<std::pair<std::string, std::size_t>> own_;
    std::vector<std::pair<std::string, std::size_t>>& small_;
    std::unordered_map<std::string, std::size_t> big_;
  };

  // Keyed by the pair of lines: the same repeat met again through an alias has the same pair and
  // makes no second finding.
  void repeated(const std::string& key, std::size_t line, std::size_t first) {
    // A mapping read again through an alias repeats its findings; report each once.
    if (!repeatedSeen_.insert({line, first}).second) return;
    problem(line, "", "repeated-key",
            fmt::format("键 {} 重复（第 {} 行已有），客户端拒绝整个配置", quote(key), first));
  }

  // ---- The top level ----

  void firstDocument() {
    // Event order: stream start, then a document start or the stream end, then the root node.
    Event ev;
    if (!src_.Next(ev)) return;  // stream start
    if (!src_.Next(ev)) return;
    if (ev.Type == Ev::StreamEnd) return;  // an empty text: nothing configured
    if (!src_.Next(ev)) return;            // the root node
    // An empty document, or a root that is null, configures nothing and gets no finding.
    if (ev.Type == Ev::Scalar && typedOf(nodeOf(ev)).Kind == Resolved::Null) {
      // nothing configured
    } else if (ev.Type != Ev::MapStart) {
      problem(ev.Line, "", "top-level", "顶层不是映射，客户端拒绝整个配置");
      return;
    } else {
      topMapping(ev.Line);
    }
    // The client reads the first document only.
    if (!src_.Next(ev) || !src_.Next(ev)) return;  // its end, and what follows
    if (ev.Type == Ev::DocStart) {
      problem(ev.Line, "", "second-document", "客户端只读取第一个文档，其余被忽略");
    }
  }

  // Uses its own KeySet and an `explicitKeys` set. Merged pairs are checked after the explicit
  // keys, and only for keys not set explicitly.
  void topMapping(std::size_t line) {
    (void)line;
    KeySet keys;
    std::unordered_set<std::string> explicitKeys;
    std::vector<Merged> merged;
    Event k, v;
    for (;;) {
      if (!src_.Next(k)) return;
      if (k.Type == Ev::MapEnd) break;
      // A non-scalar key cannot name a section; the key and its value are walked over for their
      // own findings only.
      if (k.Type != Ev::Scalar) {
        if (!skip(k) || !src_.Next(v) || !skip(v)) return;
        continue;
      }
      if (isMergeKey(k)) {
        if (!src_.Next(v) || !collectMerge(v, merged)) return;
        continue;
      }
      const std::string key = k.Value;
      const std::size_t before = report_.Findings.size();
      keys.Add(key, k.Line, *this);
      // A repeat whose finding is not listed, over the cap or already seen, leaves the count
      // unchanged, so the set decides too. Only the first value of a key is checked.
      const bool again = report_.Findings.size() != before || !explicitKeys.insert(key).second;
      if (!src_.Next(v)) return;
      if (again) {
        if (!skip(v)) return;
        continue;
      }
      if (!section(key, k.Line, v)) return;
    }
    // Earlier merged pairs come first in `merged`, and the insert fails for keys already handled,
    // so an explicit key or an earlier merge wins. The packed events are pushed back into the
    // source and read as the value.
    for (const Merged& m : merged) {
      if (!explicitKeys.insert(m.key).second) continue;
      src_.Push(m.events);
      if (!src_.Next(v) || !section(m.key, m.line, v)) return;
    }
  }

  // A pair of a mapping merged into the top level: its key, and its value's events, packed.
  struct Merged {
    std::string key, events;
    std::size_t line = 0;  // the value's
  };

  // "<<: *base" at the top level: the pairs of the merged mapping(s), kept as events.
  bool collectMerge(const Event& first, std::vector<Merged>& out) {
    const auto known = [&](const std::string& key) {
      for (const Merged& m : out) {
        if (m.key == key) return true;
      }
      return false;
    };
    const auto mapping = [&](const Event& start) -> bool {
      if (start.Type != Ev::MapStart) return skip(start);
      Event k;
      for (;;) {
        if (!src_.Next(k)) return false;
        if (k.Type == Ev::MapEnd) return true;
        std::string events;
        Event v;
        if (!src_.Next(v) || !capture(v, events)) return false;
        if (k.Type == Ev::Scalar && !isMergeKey(k) && !known(k.Value)) {
          out.push_back({k.Value, std::move(events), v.Line});
        }
      }
    };
    if (first.Type == Ev::MapStart) return mapping(first);
    if (first.Type != Ev::SeqStart) return skip(first);
    Event item;
    for (;;) {
      if (!src_.Next(item)) return false;
      if (item.Type == Ev::SeqEnd) return true;
      if (!mapping(item)) return false;
    }
  }

  // Copies the events of one node, packed.
  bool capture(const Event& first, std::string& out) {
    PackEvent(first, out);
    int depth = (first.Type == Ev::SeqStart || first.Type == Ev::MapStart) ? 1 : 0;
    Event ev;
    while (depth > 0) {
      if (!src_.Next(ev)) return false;
      if (ev.Type == Ev::SeqStart || ev.Type == Ev::MapStart) ++depth;
      if (ev.Type == Ev::SeqEnd || ev.Type == Ev::MapEnd) --depth;
      const std::size_t before = out.size();
      PackEvent(ev, out);
      if (!src_.Charge(out.size() - before)) return false;
      if (depth > kMaxDepth) {
        src_.Fail(Stop::TooDeep, ev.Line, "嵌套过深");
        return false;
      }
    }
    return true;
  }

  // The five list and mapping sections have handlers of their own; typed single values go through
  // topTyped; everything else is walked over.
  bool section(const std::string& key, std::size_t line, Event& v) {
    if (key == "proxies") return proxies(v);
    if (key == "proxy-groups") return groups(v);
    if (key == "rules") return rules(v);
    if (key == "rule-providers") return ruleProviders(v);
    if (key == "proxy-providers") return proxyProviders(v);
    if (oneOf(kTopPorts, key) || oneOf(kTopInts, key) || oneOf(kTopBools, key)) {
      // other_ is reused for each typed top-level value, so its nodes and strings keep their room.
      Node& n = other_;
      n.used = 0;
      if (!read(v, &n, 1)) return false;
      std::vector<Finding> found;
      local_ = &found;
      topTyped(key, n);
      local_ = nullptr;
      flushLocal(found, Printable(key));
      return true;
    }
    if (!oneOf(kTopKeys, key)) {
      // The key is the place of the finding: its message does not repeat it.
      // A guess is made only for a warning that is listed: the work stays bounded.
      const auto made = madeOf_.find("unknown-key");
      // A guess is made while fewer than kListedFindings unknown-key findings exist; later ones
      // are only counted, and skip the distance work.
      const bool listed = made == madeOf_.end() || made->second < kListedFindings;
      const std::string guess = listed ? suggestKey(key) : std::string();
      warning(line, Printable(key), "unknown-key",
              guess.empty() ? std::string("未知的顶层键，客户端会忽略它")
                            : fmt::format("未知的顶层键，客户端会忽略整段（是否应为 {}？）", guess));
    }
    // The value of every other key is walked over only for its repeated-key findings, which take
    // the key as their place.
    std::vector<Finding> found;
    local_ = &found;
    const bool ok = skip(v);
    local_ = nullptr;
    flushLocal(found, Printable(key));
    return ok;
  }

  // Typed top-level fields: no weak conversion here, so a quoted number or truth value is
  // refused, while the YAML 1.1 words (yes, off) are taken as truth values.
  void topTyped(const std::string& key, const Node& n) {
    if (n.kind != Node::Scalar) {
      problem(n.line, "", "top-type", fmt::format("{} 应为单个值，客户端拒绝整个配置", key));
      return;
    }
    const Typed& t = typedOf(n);
    if (oneOf(kTopBools, key)) {
      static constexpr std::string_view kWords[] = {"y",  "Y",   "yes", "Yes", "YES", "on",
                                                    "On", "ON",  "n",   "N",   "no",  "No",
                                                    "NO", "off", "Off", "OFF"};
      if (t.Kind == Resolved::Bool || t.Kind == Resolved::Null) return;
      if (t.Kind == Resolved::Str && n.plain && oneOf(kWords, n.text)) return;
      problem(
          n.line, "", "top-type",
          fmt::format("{} 需要布尔值，{} 会被拒绝（写 true 或 false，不加引号）", key, shown(n)));
      return;
    }
    std::optional<std::int64_t> value;
    switch (t.Kind) {
      case Resolved::Null:
        return;
      case Resolved::Int:
        if (legacyOctal(n.text)) {
          problem(n.line, "", "int-octal",
                  fmt::format("{} 的值 {} 以 0 开头，会被当作八进制读成 {}", key, n.text, t.Text));
        }
        value = t.Int;
        break;
      case Resolved::Float:
        if (std::optional<std::int64_t> whole = wholeNumber(t.Float)) {
          value = *whole;
          break;
        }
        [[fallthrough]];
      default:
        problem(n.line, "", "top-type",
                fmt::format("{} 需要整数，{} 会被拒绝（写数字，不加引号）", key, shown(n)));
        return;
    }
    if (oneOf(kTopPorts, key) && (*value < 0 || *value > 65535)) {
      problem(n.line, "", "port-range", fmt::format("{} {} 超出 0–65535", key, *value));
    }
  }

  // quote always adds surrounding quotes; for a plain scalar they are cut off again. Example:
  // plain abc is shown as abc, quoted "abc" keeps its quotes.
  static std::string shown(const Node& n) {
    const std::string q = quote(n.text);
    return n.plain ? q.substr(1, q.size() - 2) : q;
  }

  // "0443", "-017": a leading 0 before more digits is octal, not what a reader expects.
  static bool legacyOctal(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9';
  }

  // ---- Entry fields, weakly typed as the client converts them ----

  // A string field. Returns what the field receives, or nothing when it is absent.
  std::optional<std::string> stringField(const Fields& f, std::string_view key) {
    const Node* n = f.get(key);
    if (n == nullptr) return std::nullopt;
    return stringValue(*n, key);
  }

  // The Typed is local, so the view is copied before it goes out of scope.
  std::optional<std::string> stringValue(const Node& n, std::string_view key) {
    Typed t;
    const std::optional<std::string_view> v = stringView(n, key, t);
    if (!v) return std::nullopt;
    return std::string(*v);
  }

  // stringValue without the copy: the text lives in `n` or in `t`.
  std::optional<std::string_view> stringView(const Node& n, std::string_view key, Typed& t) {
    if (n.kind != Node::Scalar) {
      problem(n.line, "", "string-type", fmt::format("{} 应为文本，客户端拒绝此项", key));
      return std::nullopt;
    }
    t = typedOf(n);
    switch (t.Kind) {
      case Resolved::Str:
      case Resolved::Merge:
        return n.text;
      case Resolved::Null:
        return std::nullopt;
      case Resolved::Int:
      case Resolved::Float:
        if (t.Text != n.text) {
          problem(n.line, "", "string-number",
                  fmt::format("{} 的值 {} 会被客户端读成 {}（请加引号）", key, n.text,
                              quote(t.Text)));
        }
        return t.Text;
      case Resolved::Bool:
        problem(n.line, "", "string-bool",
                fmt::format("{} 的值 {} 是布尔值，客户端拒绝此项（请加引号）", key, n.text));
        return n.text;
      case Resolved::Timestamp:
        problem(n.line, "", "string-time",
                fmt::format("{} 的值 {} 是日期，客户端拒绝此项（请加引号）", key, n.text));
        return n.text;
    }
    return n.text;
  }

  std::optional<std::int64_t> intField(const Fields& f, std::string_view key) {
    return intValue(f.get(key), key);
  }

  // Besides real ints and whole floats, a string is converted as the client does: empty is absent,
  // otherwise ParseIntBase0 applies the base given by its prefix, with the same leading-0 finding.
  std::optional<std::int64_t> intValue(const Node* n, std::string_view key) {
    if (n == nullptr) return std::nullopt;
    if (n->kind != Node::Scalar) {
      problem(n->line, "", "int-type", fmt::format("{} 应为整数，客户端拒绝此项", key));
      return std::nullopt;
    }
    const Typed& t = typedOf(*n);
    const auto notInt = [&] {
      problem(n->line, "", "int-type",
              fmt::format("{} 的值 {} 不是整数，客户端拒绝此项", key, shown(*n)));
      return std::nullopt;
    };
    switch (t.Kind) {
      case Resolved::Null:
        return std::nullopt;
      case Resolved::Int:
        if (legacyOctal(n->text)) {
          problem(n->line, "", "int-octal",
                  fmt::format("{} 的值 {} 以 0 开头，会被当作八进制读成 {}", key, n->text, t.Text));
        }
        return t.Int;
      case Resolved::Float:
        if (std::optional<std::int64_t> whole = wholeNumber(t.Float)) return whole;
        return notInt();
      case Resolved::Str: {
        if (n->text.empty()) return std::nullopt;
        std::optional<std::int64_t> v = ParseIntBase0(n->text);
        if (!v) return notInt();
        if (legacyOctal(n->text)) {
          problem(n->line, "", "int-octal",
                  fmt::format("{} 的值 {} 以 0 开头，会被当作八进制读成 {}", key,
                              quote(n->text), *v));
        }
        return v;
      }
      default:
        return notInt();
    }
  }

  // Accepts truth values, nulls and numbers, and strings that are empty or that ParseBoolText
  // reads; anything else is a "bool-type" problem.
  void boolValue(const Node* n, std::string_view key) {
    if (n == nullptr) return;
    if (n->kind != Node::Scalar) {
      problem(n->line, "", "bool-type", fmt::format("{} 应为 true 或 false，客户端拒绝此项", key));
      return;
    }
    const Typed& t = typedOf(*n);
    if (t.Kind == Resolved::Bool || t.Kind == Resolved::Null || t.Kind == Resolved::Int ||
        t.Kind == Resolved::Float) {
      return;
    }
    if (t.Kind == Resolved::Str && (n->text.empty() || ParseBoolText(n->text))) return;
    problem(
        n->line, "", "bool-type",
        fmt::format("{} 的值 {} 不是布尔值，客户端拒绝此项（请写 true 或 false）", key, shown(*n)));
  }

  // A list of strings (members, provider names, alpn); a null is an empty list. The views
  // point into the entry's tree or into scratch_.
  std::vector<std::pair<std::string_view, std::size_t>> stringList(const Fields& f,
                                                                   std::string_view key) {
    std::vector<std::pair<std::string_view, std::size_t>> out;
    const Node* n = f.get(key);
    if (n == nullptr) return out;
    if (n->kind == Node::Scalar && typedOf(*n).Kind == Resolved::Null) return out;
    if (n->kind != Node::Seq) {
      problem(n->line, "", "list-type", fmt::format("{} 应为列表，客户端拒绝此项", key));
      return out;
    }
    out.reserve(n->used);
    for (const Node& item : n->children()) {
      if (item.kind == Node::Scalar &&
          Resolve(item.text, item.plain, item.tag).Kind == Resolved::Str) {
        out.emplace_back(item.text, item.line);
        continue;
      }
      std::optional<std::string> s = stringValue(item, fmt::format("{} 的成员", key));
      if (s) out.emplace_back(scratch_.emplace_back(std::move(*s)), item.line);
    }
    return out;
  }

  // Other stands for a name the section's table does not list; such fields are not type-checked.
  enum class FieldKind { Other, String, Int, Bool };
  // The kinds of the field names a section knows, looked up without hashing the name: by
  // its length and first byte, then among the one or two names that share them.
  class KindTable {
   public:
    FieldKind Find(std::string_view key) const {
      if (key.empty()) return FieldKind::Other;
      for (const auto& [name, kind] : buckets_[bucketOf(key)]) {
        if (same(name, key)) return kind;
      }
      return FieldKind::Other;
    }
    void Add(std::string_view key, FieldKind kind) {
      if (!key.empty()) buckets_[bucketOf(key)].emplace_back(key, kind);
    }

   private:
    static std::size_t bucketOf(std::string_view key) {
      return (key.size() * 31 + static_cast<unsigned char>(key[0])) % kBuckets;
    }
    static constexpr std::size_t kBuckets = 61;
    std::array<std::vector<std::pair<std::string_view, FieldKind>>, kBuckets> buckets_;
  };

  // Called to initialise function-local statics, so each table is built once; Find returns the
  // first entry added, strings before ints before bools.
  template <std::size_t A, std::size_t B, std::size_t C>
  static KindTable kindTable(const std::string_view (&strings)[A],
                             const std::string_view (&ints)[B],
                             const std::string_view (&bools)[C]) {
    KindTable t;
    for (std::string_view k : strings) t.Add(k, FieldKind::String);
    for (std::string_view k : ints) t.Add(k, FieldKind::Int);
    for (std::string_view k : bools) t.Add(k, FieldKind::Bool);
    return t;
  }

  // Checks the typing of every field the table knows.
  void typedFields(const Fields& f, const KindTable& kinds) {
    for (const auto& [k, v] : f.pairs) {
      switch (kinds.Find(k->text)) {
        case FieldKind::String: {
          Typed t;
          stringView(*v, k->text, t);  // only its findings
          break;
        }
        case FieldKind::Int:
          intValue(v, k->text);
          break;
        case FieldKind::Bool:
          boolValue(v, k->text);
          break;
        case FieldKind::Other:
          break;
      }
    }
  }

  // "proxies[3]" without a usable name, otherwise followed by the quoted name.
  static std::string entryPlace(std::string_view section, std::size_t i,
                                const std::optional<std::string>& name) {
    if (!name || name->empty()) return fmt::format("{}[{}]", section, i);
    return fmt::format("{}[{}] {}", section, i, quote(*name));
  }

  // ---- proxies ----

  bool proxies(const Event& v) {
    if (v.Type == Ev::Scalar && typedOf(nodeOf(v)).Kind == Resolved::Null) {
      report_.HasProxies = true;
      return true;
    }
    if (v.Type != Ev::SeqStart) {
      problem(v.Line, "proxies", "section-type", "proxies 应为列表，客户端拒绝整个配置");
      return skip(v);
    }
    report_.HasProxies = true;
    Event ev;
    std::vector<Finding> found;
    for (std::size_t i = 0;; ++i) {
      if (!src_.Next(ev)) return false;
      if (ev.Type == Ev::SeqEnd) {
        report_.ProxyEntries = i;
        return true;
      }
      entry_.used = 0;  // its nodes and their strings are reused by the next entry
      local_ = &found;
      const bool ok = read(ev, &entry_, 2);
      std::optional<std::string> name;
      if (ok) name = proxy(i, entry_);
      local_ = nullptr;
      if (!found.empty()) flushLocal(found, entryPlace("proxies", i, name));
      if (!ok) return false;
    }
  }

  // Checks one proxy entry; returns its name.
  std::optional<std::string> proxy(std::size_t i, const Node& entry) {
    if (entry.kind != Node::Map) {
      problem(entry.line, "", "entry-type", "代理应为映射，客户端拒绝整个配置");
      return std::nullopt;
    }
    fieldsOf(entry, fields_);
    const Fields& f = fields_;
    ProxyInfo& info = info_;  // its strings keep their room from the entry before
    info.Name.clear();
    std::optional<std::string> name = stringField(f, "name");
    if (name) proxyNames_.Prefetch(*name);  // looked up below, after the typing checks
    static const KindTable kProxyFields = kindTable(kProxyStrings, kProxyInts, kProxyBools);
    typedFields(f, kProxyFields);

    if (!name || name->empty()) {
      problem(entry.line, "", "missing", "缺少 name，客户端拒绝整个配置");
    } else {
      info.Name = *name;
      // GLOBAL is not among the builtins, yet a proxy may not take it.
      if (isBuiltin(*name) || *name == "GLOBAL") {
        problem(
            f.keyOf("name")->line, "", "reserved-name",
            fmt::format("代理名 {} 是客户端的内置策略名，客户端拒绝整个配置", quote(*name)));
      }
      // The first proxy of a name stays in the table; the duplicate is still listed under its
      // index, so proxyOrder_ knows it.
      if (const ProxyName* first = proxyNames_.Find(*name)) {
        problem(f.keyOf("name")->line, "", "duplicate-name",
                fmt::format("代理名与第 {} 行的代理重复，客户端拒绝整个配置", first->line));
        listed(i, names_.Keep(*name));
      } else {
        const std::string_view kept = names_.Keep(*name);
        // The key must be the arena copy: ViewMap keeps only views, and *name is gone after this
        // call.
        proxyNames_[kept] = ProxyName{f.keyOf("name")->line, i};
        listed(i, kept);
      }
    }

    // The type must be a real string: a number or truth value counts as missing.
    const Node* typeNode = f.get("type");
    std::string type;
    // Only a real string counts: `type: 1` or `type: true` leaves `type` empty and is reported as
    // missing.
    if (typeNode && typeNode->kind == Node::Scalar && typedOf(*typeNode).Kind == Resolved::Str) {
      type = typeNode->text;
    }
    if (type.empty()) {
      problem(typeNode ? typeNode->line : entry.line, "", "missing",
              typeNode ? "type 不是文本，客户端视为缺少 type，拒绝整个配置"
                       : "缺少 type，客户端拒绝整个配置");
    } else if (!oneOf(kProxyTypes, type)) {
      problem(typeNode->line, "", "proxy-type",
              fmt::format("不支持的代理类型 {}，客户端拒绝整个配置", quote(type)));
    }
    info.Type = type;

    // Only direct and dns proxies go without a server and port.
    const bool needsServer = type != "direct" && type != "dns";
    std::optional<std::string> server = stringField(f, "server");
    if (needsServer && (!server || server->empty())) {
      problem(f.get("server") ? f.get("server")->line : entry.line, "", "missing",
              "缺少 server，客户端拒绝整个配置");
    }
    info.Server = server.value_or("");

    std::optional<std::int64_t> port = intField(f, "port");
    if (needsServer) {
      const Node* p = f.get("port");
      // Missing, empty or null is reported as missing; only a converted value is range-checked, so
      // 0 and 70000 are reported while an unconvertible port has only its int-type finding.
      const bool absent = p == nullptr || (p->kind == Node::Scalar &&
                                           (p->text.empty() || typedOf(*p).Kind == Resolved::Null));
      if (absent) {
        problem(p ? p->line : entry.line, "", "port-range", "缺少 port，客户端拒绝整个配置");
      } else if (port && (*port < 1 || *port > 65535)) {
        problem(p->line, "", "port-range", fmt::format("端口 {} 超出 1–65535", *port));
      }
    }
    info.Port = port.value_or(0);

    std::optional<std::string> cipher = stringField(f, "cipher");
    // Both ss and ssr need a cipher, but only ss ciphers are checked against model::KnownSsCipher.
    if (type == "ss" || type == "ssr") {
      if (!cipher || cipher->empty()) {
        problem(entry.line, "", "cipher", "缺少 cipher，客户端拒绝整个配置");
      } else if (type == "ss" && !model::KnownSsCipher(*cipher)) {
        problem(f.get("cipher")->line, "", "cipher",
                fmt::format("不支持的加密方式 {}，客户端拒绝整个配置", quote(*cipher)));
      }
    }
    // Only for the findings of its items; the views it returns are not kept, so scratch_ can be
    // cleared.
    stringList(f, "alpn");
    scratch_.clear();

    if (!options_.CollectProxies && !options_.CollectPrints) return name;
    // The cipher, then password, username and uuid, each after a newline; a missing field leaves
    // only its newline, so each field keeps its position. Example: cipher c, password p, no
    // username, uuid u give "c\np\n\nu". Strings are taken as written, other scalars as the client
    // renders them.
    info.Credentials.assign(cipher.value_or(""));
    for (std::string_view key : {"password", "username", "uuid"}) {
      info.Credentials.push_back('\n');
      const Node* n = f.get(key);
      if (n == nullptr || n->kind != Node::Scalar) continue;
      const Typed& t = typedOf(*n);
      info.Credentials += t.Kind == Resolved::Str ? n->text : t.Text;
    }
    if (options_.CollectProxies) report_.Proxies.push_back(info);
    if (options_.CollectPrints) report_.Prints.push_back(ProxyPrint::Of(info));
    return name;
  }

  // ---- proxy-groups ----

  bool groups(const Event& v) {
    if (v.Type == Ev::Scalar && typedOf(nodeOf(v)).Kind == Resolved::Null) return true;
    if (v.Type != Ev::SeqStart) {
      problem(v.Line, "proxy-groups", "section-type", "proxy-groups 应为列表，客户端拒绝整个配置");
      return skip(v);
    }
    Event ev;
    std::vector<Finding> found;
    for (std::size_t i = 0;; ++i) {
      if (!src_.Next(ev)) return false;
      if (ev.Type == Ev::SeqEnd) return true;
      Node& entry = entry_;
      entry.used = 0;
      local_ = &found;
      const bool ok = read(ev, &entry, 2);
      std::string place = entryPlace("proxy-groups", i, std::nullopt);
      if (ok) place = group(i, entry);
      local_ = nullptr;
      flushLocal(found, place);
      if (!ok) return false;
    }
  }

  // The fields are held by value here rather than in fields_. A group without a real string name
  // is not added to groups_, so `index` is used only when the push happened.
  std::string group(std::size_t i, const Node& entry) {
    if (entry.kind != Node::Map) {
      problem(entry.line, "", "entry-type", "代理组应为映射，客户端拒绝整个配置");
      return entryPlace("proxy-groups", i, std::nullopt);
    }
    const Fields f = fieldsOf(entry);
    // The name must be a real string: a number or truth value counts as missing.
    const Node* nameNode = f.get("name");
    std::optional<std::string> name;
    if (nameNode && nameNode->kind == Node::Scalar && typedOf(*nameNode).Kind == Resolved::Str) {
      name = nameNode->text;
    }
    const std::string place = entryPlace("proxy-groups", i, name);
    static const KindTable kGroupFields = kindTable(kGroupStrings, kGroupInts, kGroupBools);
    typedFields(f, kGroupFields);

    std::optional<std::string> type = stringField(f, "type");
    if (!type || type->empty()) {
      problem(entry.line, "", "missing", "缺少 type，客户端拒绝整个配置");
    } else if (!oneOf(kGroupTypes, *type)) {
      problem(f.get("type")->line, "", "group-type",
              fmt::format("不支持的代理组类型 {}，客户端拒绝整个配置", quote(*type)));
    }

    const std::size_t index = groups_.size();
    if (!name || name->empty()) {
      problem(nameNode ? nameNode->line : entry.line, "", "missing",
              nameNode ? "name 不是文本，客户端视为缺少 name，拒绝整个配置"
                       : "缺少 name，客户端拒绝整个配置");
    } else {
      const std::size_t line = f.keyOf("name")->line;
      if (isBuiltin(*name)) {
        problem(line, "", "reserved-name",
                fmt::format("代理组名 {} 是客户端的内置策略名，客户端拒绝整个配置",
                            quote(*name)));
      }
      // try_emplace keeps the first index on a duplicate; the later group is still pushed to
      // groups_, and its members still count.
      auto [it, fresh] = groupIndex_.try_emplace(*name, index);
      // Names of 64 bytes and more share the last bit, so isGroupName only rules out lengths no
      // group has.
      groupNameSizes_.set(std::min(name->size(), groupNameSizes_.size() - 1));
      if (!fresh) {
        problem(line, "", "duplicate-name",
                fmt::format("代理组名与第 {} 行的代理组重复，客户端拒绝整个配置",
                            groups_[it->second].line));
      }
      groups_.push_back({*name, place, line, {}});
    }

    const auto members = stringList(f, "proxies");
    const auto uses = stringList(f, "use");
    // Any of the three keys set true, as a truth value or as text ParseBoolText reads true, lets a
    // group have no listed members.
    bool includeAll = false;
    for (std::string_view key : {"include-all", "include-all-proxies", "include-all-providers"}) {
      const Node* n = f.get(key);
      if (n && n->kind == Node::Scalar) {
        const Typed& t = typedOf(*n);
        includeAll = includeAll || (t.Kind == Resolved::Bool && t.Bool) ||
                     (t.Kind == Resolved::Str && ParseBoolText(t.Text).value_or(false));
      }
    }
    if (members.empty() && uses.empty() && !includeAll) {
      problem(f.keyOf("proxies") ? f.keyOf("proxies")->line : entry.line, "", "empty-group",
              "代理组没有成员（proxies 为空且没有 use），客户端拒绝整个配置");
    }
    const bool named = name && !name->empty() && groups_.size() > index;
    for (const auto& [member, line] : members) {
      // Proxies usually come first; only what is not a proxy yet is resolved at the end.
      if (isProxyName(member) && !isGroupName(member)) continue;
      pend(pendingMembers_, {std::string(member), line, place, named ? index : SIZE_MAX});
    }
    // Uses always wait, since proxy-providers may come after proxy-groups in the text.
    for (const auto& [use, line] : uses) pend(pendingUses_, {std::string(use), line, place, 0});
    scratch_.clear();
    return place;
  }

  // ---- rules ----

  bool rules(const Event& v) {
    if (v.Type == Ev::Scalar && typedOf(nodeOf(v)).Kind == Resolved::Null) return true;
    if (v.Type != Ev::SeqStart) {
      problem(v.Line, "rules", "section-type", "rules 应为列表，客户端拒绝整个配置");
      return skip(v);
    }
    Event ev;
    for (std::size_t i = 0;; ++i) {
      if (!src_.Next(ev)) return false;
      if (ev.Type == Ev::SeqEnd) {
        report_.RuleEntries = i;
        return true;
      }
      if (ev.Type != Ev::Scalar) {
        std::vector<Finding> found;
        local_ = &found;
        const bool ok = skip(ev);
        local_ = nullptr;
        const std::string place = fmt::format("rules[{}]", i);
        problem(ev.Line, place, "rule-format", "规则应为一行文本，客户端拒绝整个配置");
        flushLocal(found, place);
        if (!ok) return false;
        continue;
      }
      rule(i, ev.Value, ev.Line);
    }
  }

  // Every rule after the first MATCH is counted, malformed ones too. The type is the text before
  // the first comma; the target is the third field, or the second for MATCH. Example:
  // "DOMAIN-SUFFIX,a.com,Proxy,no-resolve" has payload "a.com" and target "Proxy", the trailing
  // option being ignored.
  void rule(std::size_t i, std::string_view text, std::size_t line) {
    const auto place = [&] { return fmt::format("rules[{}]", i); };
    if (afterMatch_) {
      if (firstAfterMatch_ == SIZE_MAX) {
        firstAfterMatch_ = i;
        firstAfterMatchLine_ = line;
      }
      ++rulesAfterMatch_;
    }
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
      problem(line, place(), "rule-format",
              fmt::format("规则格式错误（应为 类型,内容,策略）：{}，客户端拒绝整个配置",
                          quote(text)));
      return;
    }
    std::string_view rest = text.substr(comma + 1);
    const std::string_view written = trim(text.substr(0, comma));
    const std::string_view type = ruleType(written);
    if (type.empty()) {
      problem(line, place(), "rule-type",
              fmt::format("未知的规则类型 {}，客户端拒绝整个配置", quote(upper(written))));
      return;
    }
    std::string_view target;
    if (type == "MATCH") {
      target = trim(rest.substr(0, rest.find(',')));
      afterMatch_ = true;
    } else if (type == "AND" || type == "OR" || type == "NOT" || type == "SUB-RULE") {
      // The payload is parenthesised and may hold commas: "AND,((DOMAIN,a),(NETWORK,UDP)),X".
      const std::string_view payload = trim(rest);
      // Scans for the ')' that brings the depth back to 0. For "AND,((DOMAIN,a),(NETWORK,UDP)),X"
      // the payload's outer group ends before ",X", so the target is "X".
      std::size_t end = std::string_view::npos;
      if (payload.starts_with('(')) {
        int depth = 0;
        for (std::size_t j = 0; j < payload.size(); ++j) {
          if (payload[j] == '(') ++depth;
          if (payload[j] == ')' && --depth == 0) {
            end = j;
            break;
          }
        }
      }
      const std::size_t next = end == std::string_view::npos ? end : payload.find(',', end + 1);
      if (next == std::string_view::npos) {
        problem(line, place(), "rule-format",
                fmt::format("规则格式错误：{}，客户端拒绝整个配置", quote(text)));
        return;
      }
      nestedRuleSets(payload.substr(0, end + 1), line, place());
      // A SUB-RULE target names a sub-rule list, not a policy, so it is not resolved against
      // proxies or groups.
      if (type == "SUB-RULE") return;  // the target names a sub-rule list
      std::string_view after = payload.substr(next + 1);
      target = trim(after.substr(0, after.find(',')));
    } else {
      const std::size_t second = rest.find(',');
      if (second == std::string_view::npos) {
        problem(line, place(), "rule-format",
                fmt::format("规则缺少策略：{}，客户端拒绝整个配置", quote(text)));
        return;
      }
      const std::string_view payload = trim(rest.substr(0, second));
      std::string_view after = rest.substr(second + 1);
      target = trim(after.substr(0, after.find(',')));
      if (type == "RULE-SET") ruleSetRef(std::string(payload), line, place());
    }
    if (target.empty()) {
      problem(line, place(), "rule-format",
              fmt::format("规则缺少策略：{}，客户端拒绝整个配置", quote(text)));
      return;
    }
    // Rules in a row mostly name the same target; a name once found stays found.
    if (target == knownTarget_) return;
    // Targets found now are settled; the rest wait, since proxies and groups may come after rules
    // in the text.
    if (isBuiltin(target) || target == "GLOBAL" || groupIndex_.contains(target) ||
        proxyNames_.contains(target)) {
      knownTarget_.assign(target);
      return;
    }
    pend(pendingTargets_, {std::string(target), line, place(), 0});
  }

  // The rule type `raw` names, as it stands in kRuleTypes (the client takes it in any case);
  // empty when it is none. Rules in a row mostly have the same type.
  std::string_view ruleType(std::string_view raw) {
    char up[24];
    if (raw.empty() || raw.size() > sizeof up) return {};
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      up[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view type(up, raw.size());
    if (type == lastRuleType_) return lastRuleType_;
    const auto* found = std::find(std::begin(kRuleTypes), std::end(kRuleTypes), type);
    if (found == std::end(kRuleTypes)) return {};
    lastRuleType_ = *found;
    return *found;
  }

  // Searches an upper-cased copy, whose positions match `payload`. A "RULE-SET" counts only with
  // '(' before it and ',' after, spaces or tabs allowed between; the name runs to the next ',' or
  // ')'. Example: "((RULE-SET, ads),(NETWORK,UDP))" references "ads", while "SRC-RULE-SET" is
  // passed over.
  void nestedRuleSets(std::string_view payload, std::size_t line, const std::string& place) {
    const std::string up = upper(payload);
    for (std::size_t at = up.find("RULE-SET"); at != std::string::npos;
         at = up.find("RULE-SET", at + 1)) {
      std::size_t open = at;
      while (open > 0 && (payload[open - 1] == ' ' || payload[open - 1] == '\t')) --open;
      if (open == 0 || payload[open - 1] != '(') continue;
      std::size_t p = at + 8;
      while (p < payload.size() && (payload[p] == ' ' || payload[p] == '\t')) ++p;
      if (p >= payload.size() || payload[p] != ',') continue;
      const std::size_t end = payload.find_first_of(",)", p + 1);
      ruleSetRef(std::string(trim(payload.substr(p + 1, end - p - 1))), line, place);
    }
  }

  // Providers defined so far settle the name now; others wait, since rule-providers may come after
  // rules.
  void ruleSetRef(std::string name, std::size_t line, std::string place) {
    if (ruleProviders_.contains(name)) return;
    pend(pendingRuleSets_, {std::move(name), line, std::move(place), 0});
  }

  // ---- providers ----

  bool proxyProviders(const Event& v) {
    return namedMapping(v, "proxy-providers", [&](const std::string& name, const Node&) {
      proxyProviders_.insert(name);
    });
  }

  // Each entry's name is recorded, then the entry checked by ruleProvider.
  bool ruleProviders(const Event& v) {
    return namedMapping(v, "rule-providers", [&](const std::string& name, const Node& entry) {
      ruleProviders_.insert(name);
      ruleProvider(name, entry);
    });
  }

  template <class F>
  bool namedMapping(const Event& v, std::string_view section, F&& each) {
    if (v.Type == Ev::Scalar && typedOf(nodeOf(v)).Kind == Resolved::Null) return true;
    if (v.Type != Ev::MapStart) {
      problem(v.Line, std::string(section), "section-type",
              fmt::format("{} 应为映射，客户端拒绝整个配置", section));
      return skip(v);
    }
    KeySet keys;
    Event k, ev;
    std::vector<Finding> found;
    for (;;) {
      if (!src_.Next(k)) return false;
      if (k.Type == Ev::MapEnd) return true;
      local_ = &found;
      if (k.Type == Ev::Scalar) keys.Add(k.Value, k.Line, *this);
      Node& entry = other_;
      entry.used = 0;
      const bool ok = skip(k) && src_.Next(ev) && read(ev, &entry, 2);
      const std::string place = fmt::format("{} {}", section, quote(k.Value));
      if (ok && k.Type == Ev::Scalar) each(k.Value, entry);
      local_ = nullptr;
      flushLocal(found, place);
      if (!ok) return false;
    }
  }

  // A missing string field reads as empty here. The path check runs only for file and http
  // providers with a path, and when a home directory is given. Example: home /h and path ../x
  // normalise to /x, whose path relative to /h begins with "..", so it is reported.
  void ruleProvider(const std::string& name, const Node& entry) {
    (void)name;
    if (entry.kind != Node::Map) {
      problem(entry.line, "", "entry-type", "规则集提供者应为映射，客户端拒绝整个配置");
      return;
    }
    const Fields f = fieldsOf(entry);
    const auto field = [&](std::string_view key) { return stringField(f, key).value_or(""); };
    const std::string type = field("type");
    const std::string behavior = field("behavior");
    const std::string format = field("format");
    const std::string path = field("path");
    const auto lineOf = [&](std::string_view key) {
      const Node* n = f.get(key);
      return n ? n->line : entry.line;
    };
    if (type.empty()) {
      problem(entry.line, "", "missing", "缺少 type，客户端拒绝整个配置");
    } else if (type != "file" && type != "http" && type != "inline") {
      problem(lineOf("type"), "", "provider-type",
              fmt::format("不支持的提供者类型 {}，客户端拒绝整个配置", quote(type)));
    }
    bool behaviorKnown = true;
    if (behavior.empty()) {
      problem(entry.line, "", "missing", "缺少 behavior，客户端拒绝整个配置");
      behaviorKnown = false;
    } else if (behavior != "domain" && behavior != "ipcidr" && behavior != "classical") {
      problem(lineOf("behavior"), "", "provider-behavior",
              fmt::format("不支持的 behavior {}，客户端拒绝整个配置", quote(behavior)));
      behaviorKnown = false;
    }
    if (!format.empty() && format != "yaml" && format != "text" && format != "mrs") {
      problem(lineOf("format"), "", "provider-format",
              fmt::format("不支持的 format {}，客户端拒绝整个配置", quote(format)));
    }
    if (format == "mrs" && behavior == "classical") {
      problem(lineOf("format"), "", "mrs-classical",
              "format: mrs 只能用于 behavior: domain 或 ipcidr，不能用于 "
              "classical，客户端拒绝整个配置");
    }
    if (type == "file" && path.empty()) {
      problem(entry.line, "", "missing", "缺少 path，客户端拒绝整个配置");
      return;
    }
    if (path.empty() || options_.Home.empty() || (type != "file" && type != "http")) return;

    const fs::path home = options_.Home.lexically_normal();
    fs::path resolved = fs::path(path);
    if (resolved.is_relative()) resolved = home / resolved;
    resolved = resolved.lexically_normal();
    const fs::path rel = resolved.lexically_relative(home);
    // lexically_relative gives an empty path when no relative path exists, such as between
    // different roots.
    if (rel.empty() || *rel.begin() == "..") {
      problem(lineOf("path"), "", "provider-path",
              fmt::format("路径 {} 在客户端主目录 {} 之外，新版客户端拒绝读取", Printable(path),
                          Printable(home.string())));
      return;
    }
    if (type != "file") return;  // downloaded by the client
    fs::path file = resolved;
    // A file under home/ruleset is read from RulesetSource instead: path ruleset/a.mrs becomes
    // RulesetSource/a.mrs.
    if (!options_.RulesetSource.empty()) {
      const fs::path inRuleset = resolved.lexically_relative(home / "ruleset");
      if (!inRuleset.empty() && *inRuleset.begin() != "..")
        file = options_.RulesetSource / inRuleset;
    }
    // The behavior is passed only when it is known and not classical, so the file check has a
    // behavior to test against only then.
    const std::string trouble = RulesetFileProblem(
        file, format == "mrs", behaviorKnown && behavior != "classical" ? behavior : std::string());
    if (!trouble.empty()) {
      problem(lineOf("path"), "", "provider-file",
              fmt::format("{}（{} 相对客户端主目录 {} 解析）", trouble, Printable(path),
                          Printable(home.string())));
    }
  }

  // ---- After the whole document ----

  base::Result<Report> finish() {
    switch (src_.Why()) {
      case Stop::Resplit:
        return base::Fail("");  // not a result: Check reads the text again whole
      case Stop::NotYaml:
        return base::Fail(src_.Detail());
      case Stop::UndefinedAlias:
      case Stop::TooManyAliases:
      case Stop::TooDeep:
      case Stop::TooBig:
        problem(src_.Line(), "", "yaml", src_.Detail());
        break;
      case Stop::None:
        crossReferences();
        break;
    }
    // Findings come mostly in line order, but pending references and loops are reported at the
    // end; a stable sort keeps the order of those on one line.
    const auto byLine = [](const Finding& a, const Finding& b) { return a.Line < b.Line; };
    if (!std::is_sorted(report_.Findings.begin(), report_.Findings.end(), byLine)) {
      std::stable_sort(report_.Findings.begin(), report_.Findings.end(), byLine);
    }
    return std::move(report_);
  }

  // The name a wrong-case reference most likely meant.
  std::string caseHint(const std::string& name, bool rules) {
    if (lower_.empty()) {
      proxyNames_.ForEach([&](std::string_view name, const ProxyName&) {
        lower_.emplace(base::AsciiLower(name), std::string(name));
      });
      for (const auto& [n, i] : groupIndex_) lower_.emplace(base::AsciiLower(n), n);
      for (std::string_view b : kBuiltins) lower_.emplace(base::AsciiLower(b), b);
      lower_.emplace("global", "GLOBAL");
    }
    auto it = lower_.find(base::AsciiLower(name));
    if (it == lower_.end() ||
        (!rules && it->second == "GLOBAL" && !groupIndex_.contains("GLOBAL"))) {
      return "";
    }
    return it->second;
  }

  std::string notFound(std::string_view what, const std::string& name, bool rules) {
    const std::string hint = caseHint(name, rules);
    if (!hint.empty()) {
      return fmt::format("{} {} 不存在（名称区分大小写，应为 {}），客户端拒绝整个配置", what,
                         quote(name), quote(hint));
    }
    return fmt::format("{} {} 不存在，客户端拒绝整个配置", what, quote(name));
  }

  // Order: groups sharing a proxy's name, members, which also build the group edges, uses, then
  // loops, which needs the edges, then rule targets, rule sets, and the warning for rules after
  // MATCH.
  void crossReferences() {
    for (const Group& g : groups_) {
      if (const ProxyName* p = proxyNames_.Find(g.name)) {
        problem(p->line, entryPlace("proxies", p->index, g.name), "group-name",
                fmt::format("代理名与第 {} 行的代理组同名，客户端拒绝整个配置", g.line));
      }
    }
    for (const Ref& m : pendingMembers_) {
      auto g = groupIndex_.find(m.name);
      if (g != groupIndex_.end()) {
        if (m.group != SIZE_MAX) groups_[m.group].edges.push_back(g->second);
        continue;
      }
      // A member may name a builtin or a proxy defined after the group.
      if (isBuiltin(m.name) || proxyNames_.contains(m.name)) continue;
      problem(m.line, m.place, "not-found", notFound("成员", m.name, false));
    }
    for (const Ref& u : pendingUses_) {
      if (proxyProviders_.contains(u.name)) continue;
      problem(u.line, u.place, "not-found",
              fmt::format("use 的提供者 {} 在 proxy-providers 中不存在，客户端拒绝整个配置",
                          quote(u.name)));
    }
    loops();
    for (const Ref& t : pendingTargets_) {
      // Builtins and GLOBAL were settled in rule, so only proxies and groups are tried here.
      if (groupIndex_.contains(t.name) || proxyNames_.contains(t.name)) continue;
      problem(t.line, t.place, "not-found", notFound("策略", t.name, true));
    }
    for (const Ref& r : pendingRuleSets_) {
      if (ruleProviders_.contains(r.name)) continue;
      problem(r.line, r.place, "rule-set",
              fmt::format("规则集 [{}] 未在 rule-providers 中定义，客户端拒绝整个配置",
                          Printable(r.name)));
    }
    if (rulesAfterMatch_ > 0) {
      warning(firstAfterMatchLine_, fmt::format("rules[{}]", firstAfterMatch_), "after-match",
              fmt::format("MATCH 之后的 {} 条规则永远不会生效", rulesAfterMatch_));
    }
  }

  // Groups that refer to each other in a circle; each circle is reported once.
  void loops() {
    enum Color : unsigned char { White, Grey, Black };
    std::vector<Color> color(groups_.size(), White);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < groups_.size(); ++start) {
      if (color[start] != White) continue;
      // Iterative depth-first search: (group, next edge to follow).
      std::vector<std::pair<std::size_t, std::size_t>> stack = {{start, 0}};
      color[start] = Grey;
      path = {start};
      while (!stack.empty()) {
        auto& [g, e] = stack.back();
        if (e == groups_[g].edges.size()) {
          color[g] = Black;
          stack.pop_back();
          path.pop_back();
          continue;
        }
        const std::size_t next = groups_[g].edges[e++];
        if (color[next] == Grey) {
          auto from = std::find(path.begin(), path.end(), next);
          std::string circle;
          for (auto it = from; it != path.end(); ++it)
            circle += Printable(groups_[*it].name) + " → ";
          circle += Printable(groups_[next].name);
          const Group& first = groups_[next];
          problem(first.line, first.place, "group-loop",
                  fmt::format("代理组循环引用：{}，客户端拒绝整个配置", circle));
        } else if (color[next] == White) {
          color[next] = Grey;
          stack.push_back({next, 0});
          path.push_back(next);
        }
      }
    }
  }

  // A reference resolved at the end: a member may name every group many times over, so
  // what is kept is charged to the text's budget.
  void pend(std::vector<Ref>& to, Ref r) {
    src_.Charge(sizeof(Ref) + r.name.size() + r.place.size());
    to.push_back(std::move(r));
  }

  // The name of proxy `index` in "proxies", as far as they are read.
  void listed(std::size_t index, std::string_view name) {
    if (proxyOrder_.size() <= index) proxyOrder_.resize(index + 1);
    proxyOrder_[index] = name;
  }

  // Whether a proxy has this name so far. A group lists the proxies mostly in their own
  // order, so the proxy after the one found last is tried before the table: one comparison
  // in a row instead of a lookup that misses the cache, for each of thousands of members.
  bool isProxyName(std::string_view name) {
    if (!name.empty() && nextProxy_ < proxyOrder_.size() && proxyOrder_[nextProxy_] == name) {
      ++nextProxy_;
      return true;
    }
    const ProxyName* p = proxyNames_.Find(name);
    if (p == nullptr) return false;
    nextProxy_ = p->index + 1;
    return true;
  }

  // Whether a group has this name so far; most names are ruled out by their length alone.
  bool isGroupName(std::string_view name) const {
    return groupNameSizes_.test(std::min(name.size(), groupNameSizes_.size() - 1)) &&
           groupIndex_.contains(name);
  }

  // Slots of ViewMap are allocated by Reserve at once, while the report's lists grow with their
  // entries.
  void reserve(std::size_t textSize) {
    // About one proxy per 250 bytes of our own output: the table is not rehashed as it
    // grows (its slots are memory in use from the start, so the estimate is not raised). The
    // list takes memory only as it is filled, so it gets room for more.
    proxyNames_.Reserve(textSize / 256);
    if (options_.CollectProxies) report_.Proxies.reserve(textSize / 200);
    if (options_.CollectPrints) report_.Prints.reserve(textSize / 200);
  }

  EventSource src_;
  const Options& options_;
  Report report_;
  // Where add puts findings while an entry is read; null means straight into the report.
  std::vector<Finding>* local_ = nullptr;
  // Pairs of (line of the repeat, line of the first key) already reported.
  std::set<std::pair<std::size_t, std::size_t>> repeatedSeen_;

  Arena names_;
  base::ViewMap<ProxyName> proxyNames_;  // names kept in names_
  std::vector<Group> groups_;
  NameMap<std::size_t> groupIndex_;
  std::bitset<65> groupNameSizes_;  // the sizes of the names in groupIndex_ (64: 64 and more)
  std::vector<std::string_view> proxyOrder_;  // proxy names by index, kept in names_
  // The index after the proxy isProxyName found last.
  std::size_t nextProxy_ = 0;
  NameSet ruleProviders_, proxyProviders_;
  std::vector<std::vector<std::pair<std::string, std::size_t>>> keyPool_;  // per depth
  std::vector<std::array<Event, 2>> eventPool_;  // per depth: strings keep their room
  NodePool pool_;                                // the nodes below entry_ and other_
  // Kept apart from entry_ so a provider's or top-level value's nodes keep their own room.
  Node other_;  // a top-level value or a provider's entry: its nodes are used again too
  Fields fields_;                                // the entry being checked
  ProxyInfo info_;                               // what the comparison takes of it
  Node entry_;
  std::deque<std::string> scratch_;  // converted list items of the entry being checked
  std::vector<Ref> pendingMembers_, pendingUses_, pendingTargets_, pendingRuleSets_;
  // Lower-cased names to their spellings, built by caseHint.
  std::unordered_map<std::string, std::string> lower_;
  std::unordered_map<std::string, std::size_t> madeOf_;  // code -> findings made
  // Set by the first MATCH; every rule after it counts in rulesAfterMatch_.
  bool afterMatch_ = false;
  std::string knownTarget_;         // a rule target found before
  std::string_view lastRuleType_;   // the type of the rule before, from kRuleTypes
  // The index and line of the first rule after MATCH, and how many follow it.
  std::size_t firstAfterMatch_ = SIZE_MAX, firstAfterMatchLine_ = 0, rulesAfterMatch_ = 0;
};

}  // namespace

// Listed findings of the level plus those only counted by code.
std::size_t Report::Problems() const {
  std::size_t n = 0;
  for (const auto& [code, more] : MoreProblems) n += more;
  return n + static_cast<std::size_t>(std::count_if(
                 Findings.begin(), Findings.end(),
                 [](const Finding& f) { return f.Level == Severity::Problem; }));
}

std::size_t Report::Warnings() const {
  std::size_t n = 0;
  for (const auto& [code, more] : MoreWarnings) n += more;
  return n + static_cast<std::size_t>(std::count_if(
                 Findings.begin(), Findings.end(),
                 [](const Finding& f) { return f.Level == Severity::Warning; }));
}

// When quoting added exactly the two quotes and no escape, the clipped text is shown bare.
std::string Printable(std::string_view whole) {
  const std::string s = base::Clip(whole);
  std::string quoted = base::Quote(s);
  // Quote leaves printable text as it is and only adds the quotes and escapes.
  if (quoted.size() == s.size() + 2 && quoted.find('\\') == std::string::npos) {
    return std::string(s);
  }
  return quoted;
}

// The line, the place when there is one, a colon, a warning mark for warnings, and the message.
std::string FormatFinding(const Finding& f) {
  std::string out = fmt::format("第 {} 行", f.Line);
  if (!f.Place.empty()) {
    out += ' ';
    out += f.Place;
  }
  out += "：";
  if (f.Level == Severity::Warning) out += "警告：";
  out += f.Message;
  return out;
}

namespace {

// Checks the text that `text` gives a Checker; when it was read in two halves that did not
// fit, once more read whole.
template <class... Text>
base::Result<Report> checkText(const Options& options, Text&... text) {
  {
    // Scoped so the first checker and its memory are gone before the second is built.
    Checker halves(text..., options);
    base::Result<Report> got = halves.Run();
    if (!halves.Resplit()) return got;
  }
  // The second run reads the text whole: no halves and no end marker.
  Options whole = options;
  whole.HalvesFrom = SIZE_MAX;
  whole.End = nullptr;
  return Checker(text..., whole).Run();
}

}  // namespace

// A text held whole; the checker runs once or twice on it.
base::Result<Report> Check(std::string_view text, const Options& options) {
  return checkText(options, text);
}

// A text that is still arriving, with an estimate of its size.
base::Result<Report> Check(GrowingText& text, std::size_t sizeHint, const Options& options) {
  return checkText(options, text, sizeHint);
}

// Directories and other non-regular files are refused before reading, and files are read only up
// to 512 MiB (512 << 20 bytes). A failure of Check means the text is not YAML, and is reported as
// such with the file's path.
base::Result<Report> CheckFile(const fs::path& path, const Options& options) {
  const auto unreadable = [&](base::Error e) {
    return base::Fail(fmt::format("读取 {} 失败", path.string()), std::move(e));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return unreadable(base::SystemError("stat", path.string(), errno));
  if (!S_ISREG(st.st_mode)) return unreadable(base::Error("不是普通文件"));
  base::Result<std::string> text = platform::ReadFile(path, std::size_t{512} << 20);
  if (!text) return unreadable(text.error());
  base::Result<Report> report = Check(*text, options);
  if (!report) {
    return base::Fail(fmt::format("{} 不是有效的 YAML", path.string()), report.error());
  }
  return report;
}

}  // namespace tn::check
