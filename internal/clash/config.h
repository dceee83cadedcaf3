#pragma once
// Clash records, and the proxies and groups built from nodes.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace tn::clash {

struct Proxy {
  std::string Name, Type, Server;
  std::int64_t Port = 0;
  std::string Cipher, Password, Username;  // left out when empty
  bool UDP = false, TLS = false;           // left out when false
  std::string SNI, Network;                // left out when empty
  std::vector<std::string> ALPN;           // left out when empty; a flow list
  bool TFO = false;                        // left out when false
  std::optional<bool> SkipCertVerify;      // left out only when absent
  bool operator==(const Proxy&) const = default;
};

struct ProxyGroup {
  std::string Name, Type;
  std::vector<std::string> Proxies;
  std::string URL;             // left out when empty
  std::int64_t Interval = 0;   // left out when 0
  std::int64_t Tolerance = 0;  // left out when 0
  bool operator==(const ProxyGroup&) const = default;
};

struct DNS {
  bool Enable = false, IPv6 = false;
  std::string EnhancedMode, FakeIPRange;
  std::vector<std::string> DefaultNameserver, Nameserver, ProxyServerNameserver;
  bool operator==(const DNS&) const = default;
};

struct Config {
  std::int64_t MixedPort = 0;
  bool AllowLan = false;
  std::string BindAddress;  // left out when empty
  std::string Mode, LogLevel;
  bool IPv6 = false, UnifiedDelay = false, TCPConcurrent = false;
  std::optional<DNS> Dns;  // left out when absent
  std::vector<Proxy> Proxies;
  std::vector<ProxyGroup> ProxyGroups;
  std::vector<std::string> Rules;
  /// The rules as a text instead, one per line as ForEachRuleLine reads it, used when Rules
  /// is empty. It is not copied: it must outlive the Config (LegacyRuleText does).
  std::string_view RuleLines;
  /// RulesYaml(RuleLines), made ahead: written as it is in place of the rules. Not copied
  /// either.
  std::string_view RulesText;
  bool operator==(const Config&) const = default;
};

struct BuildOptions {
  std::int64_t MixedPort = 0;
  std::string Group;
  bool IncludeDirect = false;
  std::string RulePreset;
  std::vector<std::string> Rules;
  /// Rules as a text (see Config::RuleLines), taken as they are when Rules is empty.
  std::string_view RuleLines;
  bool DNS = false;
  bool AllowLan = false;
};

struct ProxySet {
  std::vector<Proxy> Proxies;
  std::vector<ProxyGroup> Groups;
};

/// A complete configuration for the "inline" format; "没有可用节点" or "混合端口非法: <port>".
base::Result<Config> Build(const std::vector<model::Node>& nodes, const BuildOptions& options);
/// The same, using the nodes up: their strings move into the proxies, and the list is
/// freed.
base::Result<Config> Build(std::vector<model::Node>&& nodes, const BuildOptions& options);
base::Result<Config> Build(model::NodeLists&& nodes, const BuildOptions& options);
/// One uniquely named proxy per node and the Proxy (and Auto) groups.
base::Result<ProxySet> BuildProxySet(const std::vector<model::Node>& nodes,
                                     const std::string& group, bool includeDirect);
/// The same, using the nodes up: their strings move into the proxies.
base::Result<ProxySet> BuildProxySet(model::NodeLists&& nodes, const std::string& group,
                                     bool includeDirect);

/// YAML text of a Config (block style, indentation 2, UTF-8 as is): top-level keys at
/// column 0, list items indented by two spaces under their key, "alpn" as a flow list.
/// Strings are quoted only where a YAML 1.1 or 1.2 reader would otherwise read them
/// differently (see yaml/emitter.h). Fails with "序列化 YAML 失败: <cause>".
base::Result<std::string> Marshal(const Config& config);
/// Appends the YAML text of `config` to `out` (what Marshal returns). `written`, when set,
/// is called after each proxy and group, with the text so far in `out`.
void AppendYaml(std::string& out, const Config& config, const std::function<void()>& written = {});
/// No text of `config` is longer than this, whatever its strings hold.
std::size_t YamlSizeLimit(const Config& config);
/// The "rules" section that ends the text of a Config whose rules are the rule text
/// `ruleLines` (Config::RuleLines).
std::string RulesYaml(std::string_view ruleLines);
/// YAML text of a proxy list or group list as the value of a top-level key: every line
/// indented by two spaces and starting "  - " per entry, ending with a line feed; an empty
/// list is "  []\n". "proxies:\n" + MarshalProxies(list) is a complete key.
std::string MarshalProxies(const std::vector<Proxy>& proxies);
std::string MarshalGroups(const std::vector<ProxyGroup>& groups);
/// Append what MarshalProxies and MarshalGroups return to `out`.
void AppendProxies(std::string& out, const std::vector<Proxy>& proxies);
void AppendGroups(std::string& out, const std::vector<ProxyGroup>& groups);
/// Room for the text of both lists of a set (MarshalProxies and MarshalGroups): at least
/// their size when no value needs escapes, a little more when values need quotes.
std::size_t YamlSizeHint(const ProxySet& set);
/// The same for the whole text of a Config (what AppendYaml reserves).
std::size_t YamlSizeHint(const Config& config);

/// Reads a configuration back from YAML text, as a YAML library decodes into these records:
/// keys the records do not know are ignored, an absent key leaves its field empty. Fails
/// with the reader's problem and position, or when a value has the wrong kind.
base::Result<Config> Unmarshal(std::string_view text);

}  // namespace tn::clash
