#include "nodes/normalize.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/lenient.h"
#include "base/strings.h"
#include "model/cipher.h"

namespace tn::nodes {

using base::AsBool;
using base::AsDecimalInt;
using base::AsString;
using base::Json;
using model::Node;

namespace {

// Port text written in a host name: a decimal integer that fits in 64 bits (a longer one
// is no port, and the text stays part of the host).
bool parsePortText(std::string_view s, std::int64_t& out) {
  const base::DecimalInt n = base::ReadDecimal(s);
  if (!n.Whole || n.Overflow) return false;
  out = n.Value;
  return true;
}

// The split of "host:port" / "[host]:port" at the last colon, as network addresses are
// written. Fails for a missing port, a bare IPv6 address and stray brackets.
bool splitAddress(std::string_view s, std::string_view& host, std::string_view& port) {
  const std::size_t i = s.rfind(':');
  if (i == std::string_view::npos) return false;
  std::size_t j = 0, k = 0;
  if (s[0] == '[') {
    const std::size_t end = s.find(']');
    if (end == std::string_view::npos || end + 1 != i) return false;
    host = s.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = s.substr(0, i);
    if (host.find(':') != std::string_view::npos) return false;
  }
  if (s.find('[', j) != std::string_view::npos) return false;
  if (s.find(']', k) != std::string_view::npos) return false;
  port = s.substr(i + 1);
  return true;
}

// "host:123" with exactly one colon and a decimal integer after it.
bool splitSingleColon(std::string_view s, std::string_view& host, std::int64_t& port) {
  const std::size_t i = s.find(':');
  if (i == std::string_view::npos || s.find(':', i + 1) != std::string_view::npos) return false;
  if (!parsePortText(s.substr(i + 1), port)) return false;
  host = s.substr(0, i);
  return true;
}

// The raw "port" member as the answer wrote it, for the invalid-port warning. When the
// member is absent or null, the port read from the host text is shown if there was one.
std::string portText(const base::JsonView& port, std::string_view rawHost, const HostPort& hp) {
  if (port.Present && port.Kind != Json::Kind::Null) return base::PrintValue(port);
  if (hp.Host != base::TrimSpace(rawHost)) return std::to_string(hp.Port);
  return "未设置";
}

// The text AsString gives, seen in place for a string or a number; `held` keeps it otherwise.
std::string_view textOf(const base::JsonView& v, std::string& held) {
  if (v.Kind == Json::Kind::String) return base::TrimSpace(v.Text);
  if (v.Kind == Json::Kind::Number) return v.Text;
  held = AsString(v);
  return held;
}

}  // namespace

void AddNodeField(NodeFields& f, std::string_view name, const base::JsonView& value) {
  switch (name.size()) {
    case 3:
      if (name == "sni") f.Sni = value;
      break;
    case 4:
      if (name == "port") f.Port = value;
      break;
    case 5:
      if (name == "alias") f.Alias = value;
      else if (name == "group") f.Group = value;
      else if (name == "emoji") f.Emoji = value;
      else if (name == "radio") f.Radio = value;
      break;
    case 6:
      if (name == "enable") f.Enable = value;
      break;
    case 7:
      if (name == "sniName") f.SniName = value;
      break;
    case 8:
      if (name == "hostname") f.Hostname = value;
      else if (name == "password") f.Password = value;
      else if (name == "username") f.Username = value;
      else if (name == "location") f.Location = value;
      else if (name == "category") f.Category = value;
      else if (name == "uniqueid") f.UniqueID = value;
      break;
    case 10:
      if (name == "encryption") f.Encryption = value;
      else if (name == "servername") f.Servername = value;
      break;
    default:
      break;
  }
}

std::optional<std::string> nodeTypeFor(std::string_view planType, std::string_view ssrMode) {
  const std::string t = base::AsciiLower(base::TrimSpace(planType));
  if (t == "h2" || t == "tls" || t == "vpn" || t == "http") return "tls";
  if (t == "ss" || t == "shadowsocks") return "ss";
  if (t == "ssr" || t == "shadowsocksr") {
    if (base::EqualFold(ssrMode, "skip")) return std::nullopt;
    return "ss";
  }
  return std::nullopt;
}

HostPort splitHostPort(std::string_view host, std::int64_t port) {
  const std::string_view h = base::TrimSpace(host);
  if (h.empty()) return {"", port};
  if (port >= 1) return {std::string(h), port};
  std::string_view hostPart, portText;
  std::int64_t p = 0;
  if (splitAddress(h, hostPart, portText) && parsePortText(portText, p)) {
    return {std::string(hostPart), p};
  }
  if (splitSingleColon(h, hostPart, p)) return {std::string(hostPart), p};
  return {std::string(h), port};
}

std::string stripPort(std::string_view s) {
  const std::string_view t = base::TrimSpace(s);
  if (t.empty()) return {};
  std::string_view hostPart, portText;
  if (splitAddress(t, hostPart, portText)) return std::string(hostPart);
  std::int64_t p = 0;
  if (splitSingleColon(t, hostPart, p)) return std::string(hostPart);
  return std::string(t);
}

namespace {

// The list-wide part: the node type, or the one warning that skips the whole list.
std::optional<std::string> listType(std::size_t size, std::size_t candidates,
                                    std::string_view ssrMode, const model::Subscription& sub,
                                    Normalized& out) {
  std::optional<std::string> type = nodeTypeFor(sub.PlanType, ssrMode);
  if (!type) {
    out.Warnings.push_back(
        {sub.PlanName, fmt::format("不支持的 plan.type={}，整条订阅跳过", base::Quote(sub.PlanType))});
    out.Skipped = static_cast<std::int64_t>(size);
    return std::nullopt;
  }
  out.Nodes.reserve(candidates);
  return type;
}

// The one warning that counts the dropped objects past kWarningsKept.
void countUnlisted(const model::Subscription& sub, Normalized& out) {
  if (out.Unlisted == 0) return;
  out.Warnings.push_back({sub.ServiceID.empty() ? sub.PlanName : sub.ServiceID,
                          fmt::format("另有 {} 个被跳过的节点，警告从略", out.Unlisted)});
}

// The fields of an object value; of a repeated name the first member counts, as Json::Find
// finds it.
NodeFields fieldsOf(const Json::Object& members) {
  NodeFields f;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    AddNodeField(f, it->first, base::JsonView::Of(&it->second));
  }
  return f;
}

// One raw element as a value: a node, or a skip.
void normalizeOne(const Json& element, const std::string& type, const model::Subscription& sub,
                  Normalized& out) {
  if (!element.IsObject()) {
    ++out.Skipped;
    return;
  }
  NormalizeNode(fieldsOf(element.Members()), type, sub, out);
}

}  // namespace

void NormalizeNode(const NodeFields& f, std::string_view type, const model::Subscription& sub,
                   Normalized& out) {
  const bool tls = type == "tls";
  std::string alias = AsString(f.Alias);
  const auto skip = [&](std::string message) {
    ++out.Skipped;
    // A warning must name something: a node without a name goes under its service's id
    // (short, so a flood of nameless nodes costs no extra allocation per warning).
    std::string scope = !base::TrimSpace(alias).empty() ? std::move(alias)
                        : sub.ServiceID.empty()         ? sub.PlanName
                                                        : sub.ServiceID;
    if (out.Warnings.size() < kWarningsKept) {
      out.Warnings.push_back({std::move(scope), std::move(message)});
    } else {
      ++out.Unlisted;
    }
  };

  if (!AsBool(f.Enable)) return skip("enable 不为真，跳过");
  std::string held;
  const std::string_view rawHost = textOf(f.Hostname, held);
  HostPort hp = splitHostPort(rawHost, AsDecimalInt(f.Port));
  if (hp.Host.empty()) return skip("hostname 为空");
  if (hp.Port < 1 || hp.Port > 65535) {
    if (!tls) return skip("端口非法: " + portText(f.Port, rawHost, hp));
    hp.Port = 443;
  }
  std::string password = AsString(f.Password);
  if (password.empty()) return skip("密码为空");
  std::string cipher = AsString(f.Encryption);
  if (cipher.empty() && !tls) return skip("SS 缺少 encryption");
  // The client refuses a Shadowsocks proxy with a cipher it does not know, and with it the
  // whole configuration.
  if (!tls && !model::KnownSsCipher(cipher)) {
    return skip(fmt::format("SS 加密方式 {} 客户端不支持", base::Quote(cipher)));
  }
  const base::JsonView* sniField = base::FirstNonEmpty({&f.Sni, &f.SniName, &f.Servername});
  std::string sni = sniField == nullptr ? std::string() : stripPort(textOf(*sniField, held));
  if (sni.empty() && tls) sni = hp.Host;

  Node& n = out.Nodes.emplace_back();
  n.ServiceID = sub.ServiceID;
  n.Type = type;
  n.Host = std::move(hp.Host);
  n.Port = hp.Port;
  n.Username = AsString(f.Username);
  n.Password = std::move(password);
  n.Cipher = std::move(cipher);
  n.SNI = std::move(sni);
  n.Alias = std::move(alias);
  n.Group = AsString(f.Group);
  n.Location = AsString(f.Location);
  n.Emoji = AsString(f.Emoji);
  n.Category = AsDecimalInt(f.Category);
  n.Radio = AsString(f.Radio);
  n.UniqueID = AsString(f.UniqueID);
  n.PlanName = sub.PlanName;
  n.PlanType = sub.PlanType;
}

Normalized Normalize(const Json::Array& raw, std::string_view ssrMode,
                     const model::Subscription& sub) {
  Normalized out;
  const std::optional<std::string> type = listType(raw.size(), raw.size(), ssrMode, sub, out);
  if (!type) return out;
  for (const Json& element : raw) normalizeOne(element, *type, sub, out);
  countUnlisted(sub, out);
  return out;
}

Normalized Normalize(Json::Array&& raw, std::string_view ssrMode, const model::Subscription& sub) {
  Normalized out;
  if (const std::optional<std::string> type =
          listType(raw.size(), raw.size(), ssrMode, sub, out)) {
    for (Json& element : raw) {
      normalizeOne(element, *type, sub, out);
      element = Json();  // its memory goes back while the nodes are made
    }
    countUnlisted(sub, out);
  }
  Json::Array().swap(raw);
  return out;
}

Normalized Normalize(base::JsonList&& raw, std::string_view ssrMode,
                     const model::Subscription& sub) {
  Normalized out;
  if (const std::optional<std::string> type =
          listType(raw.size(), raw.FullObjects(), ssrMode, sub, out)) {
    base::MemberReader members;
    raw.Drain(
        [&](std::string_view object) {
          NodeFields f;
          members.Start(object);
          std::string_view name;
          base::JsonView value;
          while (members.Next(name, value)) AddNodeField(f, name, value);
          NormalizeNode(f, *type, sub, out);
        },
        [&](std::size_t others) { out.Skipped += static_cast<std::int64_t>(others); });
    countUnlisted(sub, out);
  }
  raw = base::JsonList();
  return out;
}

std::int64_t Dedupe(model::NodeLists& nodes) {
  // A hash set of the kept nodes, sized to the input, with open addressing: keys are hashed
  // as they are made and compared in full only when the hashes agree, so no key has to be
  // kept. Kept nodes move forward in place, within their own list, and the set points at
  // where they end up (a list only shrinks at its end: nothing moves them again).
  struct Slot {
    std::size_t hash = 0;
    const Node* kept = nullptr;
  };
  std::size_t capacity = 16;
  while (capacity < nodes.size() * 2) capacity <<= 1;
  std::vector<Slot> table(capacity);
  const std::hash<std::string_view> hasher;

  std::int64_t dropped = 0;
  std::string key, other;  // reused: no allocation per node
  for (std::vector<Node>& list : nodes.Lists()) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      key.clear();
      list[i].AppendKey(key);
      const std::size_t h = hasher(key);
      std::size_t at = h & (capacity - 1);
      bool seen = false;
      for (; table[at].kept != nullptr; at = (at + 1) & (capacity - 1)) {
        if (table[at].hash != h) continue;
        other.clear();
        table[at].kept->AppendKey(other);
        if (other == key) {
          seen = true;
          break;
        }
      }
      if (seen) {
        ++dropped;
        continue;
      }
      if (kept != i) list[kept] = std::move(list[i]);
      table[at] = Slot{h, &list[kept]};
      ++kept;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  }
  nodes.Tidy();
  return dropped;
}

Deduped Dedupe(std::vector<Node> nodes) {
  model::NodeLists lists(std::move(nodes));
  Deduped out;
  out.Dropped = Dedupe(lists);
  out.Nodes = std::move(lists).Join();
  return out;
}

}  // namespace tn::nodes
