// YAML text of the Clash records, both ways: the writer produces the text directly (see
// yaml/emitter.h for why), the reader decodes it with libyaml's event parser.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>
#include <utility>

#include "clash/config.h"
#include "clash/legacy.h"
#include "platform/memory.h"
#include "yaml/emitter.h"
#include "yaml/parser.h"

namespace tn::clash {
namespace {

using yaml::ScalarContext;

// fmt::format_int formats into its own buffer, so no temporary string is built.
void appendInt(std::string& out, std::int64_t v) {
  const fmt::format_int text(v);
  out.append(text.data(), text.size());
}

// "<prefix><value>\n", where the prefix holds the indent and the key ("    type: ").
void stringField(std::string& out, std::string_view prefix, std::string_view value) {
  out.append(prefix);
  // The value goes through yaml::AppendString, which decides its quoting; the prefix is written
  // verbatim.
  yaml::AppendString(out, value);
  out.push_back('\n');
}

void intField(std::string& out, std::string_view prefix, std::int64_t v) {
  out.append(prefix);
  appendInt(out, v);
  out.push_back('\n');
}

void boolField(std::string& out, std::string_view prefix, bool v) {
  out.append(prefix);
  out.append(v ? "true\n" : "false\n");
}

// A block list of strings under a key: "<indent><key>:\n<indent>  - item\n", or
// "<indent><key>: []\n" when empty. `item` is "<indent>  - "; `forEach(f)` calls f with
// every string in turn.
template <class ForEach>
void listOf(std::string& out, std::string_view indent, std::string_view name, std::string_view item,
            ForEach&& forEach) {
  // The key is written without its colon because the empty case needs ": []" on the same line.
  out.append(indent);
  out.append(name);
  bool any = false;
  forEach([&](std::string_view text) {
    // std::exchange makes the first item, and only that item, write the colon and line feed after
    // the key.
    if (!std::exchange(any, true)) out.append(":\n");
    out.append(item);
    yaml::AppendString(out, text);
    out.push_back('\n');
  });
  // No item was passed, so the key gets an inline empty list, for example "    proxies: []".
  if (!any) out.append(": []\n");
}

void stringList(std::string& out, std::string_view indent, std::string_view name,
                std::string_view item, const std::vector<std::string>& items) {
  // Adapts a vector to the forEach interface listOf expects.
  listOf(out, indent, name, item, [&](const auto& f) {
    for (const std::string& text : items) f(text);
  });
}

// The rules of a rule text, one per line (Config::RuleLines).
void ruleLines(std::string& out, std::string_view text) {
  // Each string ForEachRuleLine passes becomes one item under a top-level "rules" key, or "rules:
  // []" when it passes none.
  listOf(out, "", "rules", "  - ", [&](const auto& f) { ForEachRuleLine(text, f); });
}

void flowList(std::string& out, std::string_view prefix, const std::vector<std::string>& items) {
  out.append(prefix);
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    // Values are written for flow context, where ',' and ']' have meaning to the reader.
    yaml::AppendString(out, items[i], ScalarContext::Flow);
  }
  out.append("]\n");
}

// One entry of the top-level "proxies" list: "  - " and the keys after the first four
// columns in.
void appendProxy(std::string& out, const Proxy& p) {
  // Keys come out in a fixed order; name, type, server and port are always written, the rest only
  // when set.
  stringField(out, "  - name: ", p.Name);
  stringField(out, "    type: ", p.Type);
  stringField(out, "    server: ", p.Server);
  intField(out, "    port: ", p.Port);
  if (!p.Cipher.empty()) stringField(out, "    cipher: ", p.Cipher);
  if (!p.Password.empty()) stringField(out, "    password: ", p.Password);
  if (!p.Username.empty()) stringField(out, "    username: ", p.Username);
  if (p.UDP) out.append("    udp: true\n");
  if (p.TLS) out.append("    tls: true\n");
  if (!p.SNI.empty()) stringField(out, "    sni: ", p.SNI);
  if (!p.Network.empty()) stringField(out, "    network: ", p.Network);
  if (!p.ALPN.empty()) flowList(out, "    alpn: ", p.ALPN);
  if (p.TFO) out.append("    tfo: true\n");
  // An engaged SkipCertVerify is written even when false, which is how false stays distinct from
  // absent.
  if (p.SkipCertVerify) boolField(out, "    skip-cert-verify: ", *p.SkipCertVerify);
}

void appendGroup(std::string& out, const ProxyGroup& g) {
  stringField(out, "  - name: ", g.Name);
  stringField(out, "    type: ", g.Type);
  // The proxies key is always present, as "proxies: []" for an empty group.
  stringList(out, "    ", "proxies", "      - ", g.Proxies);
  if (!g.URL.empty()) stringField(out, "    url: ", g.URL);
  // A zero interval or tolerance is left out, so zero and absent read back the same.
  if (g.Interval != 0) intField(out, "    interval: ", g.Interval);
  if (g.Tolerance != 0) intField(out, "    tolerance: ", g.Tolerance);
}

void appendDns(std::string& out, const DNS& d) {
  // Every DNS field is written, empty strings and lists included.
  out.append("dns:\n");
  boolField(out, "  enable: ", d.Enable);
  boolField(out, "  ipv6: ", d.IPv6);
  stringField(out, "  enhanced-mode: ", d.EnhancedMode);
  stringField(out, "  fake-ip-range: ", d.FakeIPRange);
  stringList(out, "  ", "default-nameserver", "    - ", d.DefaultNameserver);
  stringList(out, "  ", "nameserver", "    - ", d.Nameserver);
  stringList(out, "  ", "proxy-server-nameserver", "    - ", d.ProxyServerNameserver);
}

// About the size of the text of these records, a little over for ordinary values (every
// string counted as if quoted), so that one reservation holds the whole text.
// Room for `more` bytes at the end of `out`, which is then written front to back: see
// platform::PreferLargePages.
void reserveFresh(std::string& out, std::size_t more) {
  // Reserves on top of what out already holds; only the unused tail goes to PreferLargePages,
  // since the bytes before it are already written.
  out.reserve(out.size() + more);
  platform::PreferLargePages(out.data() + out.size(), out.capacity() - out.size());
}

std::size_t sizeOfStrings(const std::vector<std::string>& items, std::size_t perItem) {
  std::size_t n = 0;
  for (const std::string& s : items) n += s.size() + perItem;
  return n;
}

// Estimates each proxy from appendProxy's prefix widths, 10 for "  - name: " and 12 for "
// server: ", plus the value and 3 for two quotes and the line feed. A name "HK" counts 15 bytes
// where its unquoted line is 13.
std::size_t sizeOfProxies(const std::vector<Proxy>& proxies) {
  // "<prefix><value>\n", with room for two quotes; nothing for a field left out.
  const auto field = [](std::size_t prefix, const std::string& v) {
    return v.empty() ? 0 : prefix + v.size() + 3;
  };
  std::size_t n = 0;
  for (const Proxy& p : proxies) {
    // 11 is "    port: " with its line feed; each flag line such as "    udp: true" is 14 bytes
    // with its own; each ALPN entry gets 4 for ", " and quotes.
    n += field(10, p.Name) + field(10, p.Type) + field(12, p.Server) + 11 +
         fmt::formatted_size("{}", p.Port) + field(12, p.Cipher) +
         field(14, p.Password) + field(14, p.Username) + field(9, p.SNI) + field(13, p.Network) +
         (p.UDP ? 14 : 0) + (p.TLS ? 14 : 0) + (p.TFO ? 14 : 0) + (p.SkipCertVerify ? 30 : 0) +
         (p.ALPN.empty() ? 0 : 12 + sizeOfStrings(p.ALPN, 4));
  }
  return n;
}

std::size_t sizeOfGroups(const std::vector<ProxyGroup>& groups) {
  std::size_t n = 0;
  for (const ProxyGroup& g : groups) {
    // A flat 120 per group is allowed for its fixed keys and prefixes; each member costs "      -
    // ", two quotes and a line feed, 11 bytes on top of its name.
    n += 120 + g.Name.size() + g.Type.size() + g.URL.size() + sizeOfStrings(g.Proxies, 11);
  }
  return n;
}

std::size_t sizeOfConfig(const Config& c) {
  // 1024 is the only allowance for the top-level keys and any DNS block; each rule costs "  - ",
  // two quotes and a line feed beyond its text. A rule text not yet rendered into RulesText is
  // allowed twice its length.
  return 1024 + sizeOfProxies(c.Proxies) + sizeOfGroups(c.ProxyGroups) + sizeOfStrings(c.Rules, 7) +
         (c.RulesText.empty() ? c.RuleLines.size() * 2 : c.RulesText.size());
}

// The longest a string can come out: every byte as a six-character escape, in quotes.
constexpr std::size_t longest(std::size_t n) { return 6 * n + 2; }

std::size_t longestStrings(const std::vector<std::string>& items) {
  std::size_t n = 0;
  for (const std::string& s : items) n += 16 + longest(s.size());  // "<indent>- " or ", "
  return n;
}

// longestStrings of the lines of a text: at most one string per line feed, and one more.
std::size_t longestLines(std::string_view text) {
  // For a text of two one-byte lines (3 bytes with the line feed) this gives 18 * 2 + 6 * 3 = 54.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  return 18 * lines + 6 * text.size();
}

// ---- Reading -------------------------------------------------------------------------

using yaml::Event;
using yaml::EventType;

// Decodes the records from the event stream the way a YAML library decodes into typed
// fields: unknown keys are skipped whole, a null leaves the field empty.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : parser_(text) {}

  // Skips stream and document starts, so the first other event is the document root. A null root
  // gives an empty Config, and documents after the first are never read.
  base::Result<Config> Run() {
    Config c;
    for (;;) {
      base::Result<Event> ev = next();
      if (!ev) return std::unexpected(ev.error());
      if (ev->Type == EventType::StreamEnd) return c;  // no document: an empty record
      if (ev->Type != EventType::StreamStart && ev->Type != EventType::DocumentStart) {
        if (isNull(*ev)) return c;
        if (base::Status s = config(*ev, c); !s) return std::unexpected(s.error());
        return c;  // the first document is the configuration
      }
    }
  }

 private:
  // Every read goes through here, so an alias anywhere, even inside a skipped value, fails the
  // decode; Line is zero-based, hence the + 1.
  base::Result<Event> next() {
    base::Result<Event> ev = parser_.Next();
    if (ev && ev->Type == EventType::Alias) {
      return base::Fail(fmt::format("第 {} 行: 不支持别名 *{}", ev->Line + 1, ev->Value));
    }
    return ev;
  }

  static bool isNull(const Event& ev) {
    // Only a plain scalar is null by its spelling; a quoted "null" stays text unless it is tagged
    // null.
    return ev.Type == EventType::Scalar &&
           ((ev.Style == yaml::ScalarStyle::Plain &&
             (ev.Value.empty() || ev.Value == "~" || ev.Value == "null" || ev.Value == "Null" ||
              ev.Value == "NULL")) ||
            ev.Tag == "tag:yaml.org,2002:null");
  }

  // Line and column are shown 1-based.
  static std::unexpected<base::Error> wrongKind(const Event& ev, std::string_view want) {
    return base::Fail(
        fmt::format("第 {} 行 第 {} 列: 此处应为{}", ev.Line + 1, ev.Column + 1, want));
  }

  // Calls field(key, valueEvent) for every pair of the mapping that `first` opens; field
  // must consume the value whole.
  template <class F>
  base::Status mapping(const Event& first, F&& field) {
    // A null or a scalar where a mapping belongs is an error, unlike sequence, which takes null as
    // empty.
    if (first.Type != EventType::MappingStart) return wrongKind(first, "映射");
    for (;;) {
      base::Result<Event> k = next();
      if (!k) return std::unexpected(k.error());
      if (k->Type == EventType::MappingEnd) return {};
      // A complex key (a sequence or mapping) is skipped together with its value, so the whole
      // pair is ignored.
      if (k->Type != EventType::Scalar) {
        if (base::Status s = skip(*k); !s) return s;
        if (base::Status s = skipValue(); !s) return s;
        continue;
      }
      base::Result<Event> v = next();
      if (!v) return std::unexpected(v.error());
      // Keys are compared by text only; a tag on a key is not looked at.
      if (base::Status s = field(k->Value, *v); !s) return s;
    }
  }

  base::Status skipValue() {
    base::Result<Event> v = next();
    if (!v) return std::unexpected(v.error());
    return skip(*v);
  }

  // A scalar is already consumed by its single event; a sequence or mapping is consumed by
  // tracking nesting depth until its matching end event.
  base::Status skip(const Event& v) {
    if (v.Type != EventType::SequenceStart && v.Type != EventType::MappingStart) return {};
    int depth = 1;
    while (depth > 0) {
      base::Result<Event> e = next();
      if (!e) return std::unexpected(e.error());
      switch (e->Type) {
        case EventType::SequenceStart:
        case EventType::MappingStart:
          ++depth;
          break;
        case EventType::SequenceEnd:
        case EventType::MappingEnd:
          --depth;
          break;
        // The stream ending inside an open container fails the decode.
        case EventType::StreamEnd:
          return base::Fail("YAML 意外结束");
        default:
          break;
      }
    }
    return {};
  }

  template <class F>
  base::Status sequence(const Event& first, F&& item) {
    // A null value reads as an empty list; callers have already cleared their target.
    if (isNull(first)) return {};
    if (first.Type != EventType::SequenceStart) return wrongKind(first, "列表");
    for (;;) {
      base::Result<Event> e = next();
      if (!e) return std::unexpected(e.error());
      if (e->Type == EventType::SequenceEnd) return {};
      if (base::Status s = item(*e); !s) return s;
    }
  }

  static base::Status string(const Event& ev, std::string& out) {
    if (isNull(ev)) {
      out.clear();
      return {};
    }
    // Any scalar style is text as it stands, whatever its tag, so a plain 8080 in a string field
    // becomes "8080".
    if (ev.Type != EventType::Scalar) return wrongKind(ev, "文本");
    out = ev.Value;
    return {};
  }

  static base::Status integer(const Event& ev, std::int64_t& out) {
    if (isNull(ev)) {
      out = 0;
      return {};
    }
    if (ev.Type != EventType::Scalar) return wrongKind(ev, "整数");
    std::string_view s = ev.Value;
    // Only an optional '+' and base-10 digits are accepted: "0x1f", "1_000" and "80.0" fail as not
    // an integer, as does a value outside int64.
    if (s.starts_with('+')) s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return wrongKind(ev, "整数");
    return {};
  }

  static base::Status boolean(const Event& ev, bool& out) {
    if (isNull(ev)) {
      out = false;
      return {};
    }
    if (ev.Type == EventType::Scalar) {
      const std::string& v = ev.Value;
      // Only the three spellings of true and false are booleans here; "yes", "on" and "1" are
      // rejected.
      if (v == "true" || v == "True" || v == "TRUE") {
        out = true;
        return {};
      }
      if (v == "false" || v == "False" || v == "FALSE") {
        out = false;
        return {};
      }
    }
    return wrongKind(ev, "true 或 false");
  }

  base::Status strings(const Event& ev, std::vector<std::string>& out) {
    // Cleared first so a key repeated in the mapping replaces the earlier list instead of
    // extending it.
    out.clear();
    return sequence(ev, [&](const Event& e) {
      std::string s;
      if (base::Status st = string(e, s); !st) return st;
      out.push_back(std::move(s));
      return base::Status{};
    });
  }

  base::Status proxy(const Event& ev, Proxy& p) {
    return mapping(ev, [&](const std::string& k, const Event& v) -> base::Status {
      if (k == "name") return string(v, p.Name);
      if (k == "type") return string(v, p.Type);
      if (k == "server") return string(v, p.Server);
      if (k == "port") return integer(v, p.Port);
      if (k == "cipher") return string(v, p.Cipher);
      if (k == "password") return string(v, p.Password);
      if (k == "username") return string(v, p.Username);
      if (k == "udp") return boolean(v, p.UDP);
      if (k == "tls") return boolean(v, p.TLS);
      if (k == "sni") return string(v, p.SNI);
      if (k == "network") return string(v, p.Network);
      if (k == "alpn") return strings(v, p.ALPN);
      if (k == "tfo") return boolean(v, p.TFO);
      if (k == "skip-cert-verify") {
        // A null clears SkipCertVerify to absent, which the writer then leaves out, unlike an
        // explicit false.
        if (isNull(v)) {
          p.SkipCertVerify.reset();
          return {};
        }
        bool b = false;
        if (base::Status s = boolean(v, b); !s) return s;
        p.SkipCertVerify = b;
        return {};
      }
      // Unknown keys are consumed whole and ignored.
      return skip(v);
    });
  }

  base::Status group(const Event& ev, ProxyGroup& g) {
    return mapping(ev, [&](const std::string& k, const Event& v) -> base::Status {
      if (k == "name") return string(v, g.Name);
      if (k == "type") return string(v, g.Type);
      if (k == "proxies") return strings(v, g.Proxies);
      if (k == "url") return string(v, g.URL);
      if (k == "interval") return integer(v, g.Interval);
      if (k == "tolerance") return integer(v, g.Tolerance);
      return skip(v);
    });
  }

  base::Status dns(const Event& ev, DNS& d) {
    return mapping(ev, [&](const std::string& k, const Event& v) -> base::Status {
      if (k == "enable") return boolean(v, d.Enable);
      if (k == "ipv6") return boolean(v, d.IPv6);
      if (k == "enhanced-mode") return string(v, d.EnhancedMode);
      if (k == "fake-ip-range") return string(v, d.FakeIPRange);
      if (k == "default-nameserver") return strings(v, d.DefaultNameserver);
      if (k == "nameserver") return strings(v, d.Nameserver);
      if (k == "proxy-server-nameserver") return strings(v, d.ProxyServerNameserver);
      return skip(v);
    });
  }

  base::Status config(const Event& ev, Config& c) {
    return mapping(ev, [&](const std::string& k, const Event& v) -> base::Status {
      if (k == "mixed-port") return integer(v, c.MixedPort);
      if (k == "allow-lan") return boolean(v, c.AllowLan);
      if (k == "bind-address") return string(v, c.BindAddress);
      if (k == "mode") return string(v, c.Mode);
      if (k == "log-level") return string(v, c.LogLevel);
      if (k == "ipv6") return boolean(v, c.IPv6);
      if (k == "unified-delay") return boolean(v, c.UnifiedDelay);
      if (k == "tcp-concurrent") return boolean(v, c.TCPConcurrent);
      if (k == "dns") {
        if (isNull(v)) {
          c.Dns.reset();
          return {};
        }
        // emplace starts a fresh DNS, so a second dns key discards the fields set by the first.
        c.Dns.emplace();
        return dns(v, *c.Dns);
      }
      if (k == "proxies") {
        c.Proxies.clear();
        // Each list item must be a mapping; a null item is an error here.
        return sequence(v, [&](const Event& e) {
          c.Proxies.emplace_back();
          return proxy(e, c.Proxies.back());
        });
      }
      if (k == "proxy-groups") {
        c.ProxyGroups.clear();
        return sequence(v, [&](const Event& e) {
          c.ProxyGroups.emplace_back();
          return group(e, c.ProxyGroups.back());
        });
      }
      if (k == "rules") return strings(v, c.Rules);
      return skip(v);
    });
  }

  // The one event source; every helper advances it, so the helpers run strictly in document order.
  yaml::Parser parser_;
};

}  // namespace

// Each string is counted at longest(), its worst escaped length, so the sum holds whatever the
// strings contain; RulesText is already rendered and counts as it is.
std::size_t YamlSizeLimit(const Config& c) {
  // Keys, indents and numbers: far less than this per record.
  std::size_t n = 4096 + longest(c.BindAddress.size()) + longest(c.Mode.size()) +
                  longest(c.LogLevel.size()) + longestStrings(c.Rules) +
                  (c.RulesText.empty() ? longestLines(c.RuleLines) : c.RulesText.size());
  if (c.Dns) {
    n += longest(c.Dns->EnhancedMode.size()) + longest(c.Dns->FakeIPRange.size()) +
         longestStrings(c.Dns->DefaultNameserver) + longestStrings(c.Dns->Nameserver) +
         longestStrings(c.Dns->ProxyServerNameserver);
  }
  for (const Proxy& p : c.Proxies) {
    n += 512 + longest(p.Name.size()) + longest(p.Type.size()) + longest(p.Server.size()) +
         longest(p.Cipher.size()) + longest(p.Password.size()) + longest(p.Username.size()) +
         longest(p.SNI.size()) + longest(p.Network.size()) + longestStrings(p.ALPN);
  }
  for (const ProxyGroup& g : c.ProxyGroups) {
    n += 256 + longest(g.Name.size()) + longest(g.Type.size()) + longest(g.URL.size()) +
         longestStrings(g.Proxies);
  }
  return n;
}

void AppendYaml(std::string& out, const Config& c, const std::function<void()>& written) {
  // One reservation sized by sizeOfConfig before writing, so the text usually grows without
  // reallocating.
  reserveFresh(out, sizeOfConfig(c));
  intField(out, "mixed-port: ", c.MixedPort);
  boolField(out, "allow-lan: ", c.AllowLan);
  if (!c.BindAddress.empty()) stringField(out, "bind-address: ", c.BindAddress);
  stringField(out, "mode: ", c.Mode);
  stringField(out, "log-level: ", c.LogLevel);
  boolField(out, "ipv6: ", c.IPv6);
  boolField(out, "unified-delay: ", c.UnifiedDelay);
  boolField(out, "tcp-concurrent: ", c.TCPConcurrent);
  // There is no dns key at all when Dns is absent.
  if (c.Dns) appendDns(out, *c.Dns);
  if (c.Proxies.empty()) {
    out.append("proxies: []\n");
  } else {
    out.append("proxies:\n");
    for (const Proxy& p : c.Proxies) {
      appendProxy(out, p);
      // The callback runs once per proxy and per group, never for the top-level keys or the rules.
      if (written) written();
    }
  }
  if (c.ProxyGroups.empty()) {
    out.append("proxy-groups: []\n");
  } else {
    out.append("proxy-groups:\n");
    for (const ProxyGroup& g : c.ProxyGroups) {
      appendGroup(out, g);
      if (written) written();
    }
  }
  // Rules come from the prerendered RulesText first, then from the rule text when Rules is empty,
  // otherwise from Rules, which may give "rules: []".
  if (!c.RulesText.empty()) {
    out.append(c.RulesText);
  } else if (c.Rules.empty() && !c.RuleLines.empty()) {
    ruleLines(out, c.RuleLines);
  } else {
    stringList(out, "", "rules", "  - ", c.Rules);
  }
}

std::string RulesYaml(std::string_view ruleLines) {
  std::string out;
  // Qualified because the parameter of the same name hides the helper.
  clash::ruleLines(out, ruleLines);
  return out;
}

base::Result<std::string> Marshal(const Config& config) {
  // The writer only appends to memory and cannot fail; the result type stays so that
  // callers keep handling "序列化 YAML 失败" should it ever be able to.
  std::string out;
  AppendYaml(out, config);
  return out;
}

void AppendProxies(std::string& out, const std::vector<Proxy>& proxies) {
  // An empty list is the inline "  []" alone, with no reservation.
  if (proxies.empty()) {
    out.append("  []\n");
    return;
  }
  reserveFresh(out, sizeOfProxies(proxies));
  for (const Proxy& p : proxies) appendProxy(out, p);
}

void AppendGroups(std::string& out, const std::vector<ProxyGroup>& groups) {
  if (groups.empty()) {
    out.append("  []\n");
    return;
  }
  reserveFresh(out, sizeOfGroups(groups));
  for (const ProxyGroup& g : groups) appendGroup(out, g);
}

std::string MarshalProxies(const std::vector<Proxy>& proxies) {
  std::string out;
  AppendProxies(out, proxies);
  return out;
}

std::string MarshalGroups(const std::vector<ProxyGroup>& groups) {
  std::string out;
  AppendGroups(out, groups);
  return out;
}

std::size_t YamlSizeHint(const ProxySet& set) {
  return sizeOfProxies(set.Proxies) + sizeOfGroups(set.Groups);
}

std::size_t YamlSizeHint(const Config& config) { return sizeOfConfig(config); }

// Each call parses with a fresh Decoder, and reading stops at the end of the first document.
base::Result<Config> Unmarshal(std::string_view text) { return Decoder(text).Run(); }

}  // namespace tn::clash
