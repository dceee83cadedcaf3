#pragma once
// Clash records, and the proxies and groups built from nodes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace tn::clash {

struct Proxy {
  std::string Name, Type, Server;
  std::int64_t Port = 0;
  std::string Cipher, Password, Username;  // omitempty
  bool UDP = false, TLS = false;           // omitempty
  std::string SNI, Network;                // omitempty
  std::vector<std::string> ALPN;           // omitempty, flow
  bool TFO = false;                        // omitempty
  std::optional<bool> SkipCertVerify;      // left out only when absent
  bool operator==(const Proxy&) const = default;
};

struct ProxyGroup {
  std::string Name, Type;
  std::vector<std::string> Proxies;
  std::string URL;              // omitempty
  std::int64_t Interval = 0;    // omitempty
  std::int64_t Tolerance = 0;   // omitempty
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
  std::string BindAddress;  // omitempty
  std::string Mode, LogLevel;
  bool IPv6 = false, UnifiedDelay = false, TCPConcurrent = false;
  std::optional<DNS> Dns;   // omitempty
  std::vector<Proxy> Proxies;
  std::vector<ProxyGroup> ProxyGroups;
  std::vector<std::string> Rules;
  bool operator==(const Config&) const = default;
};

struct BuildOptions {
  std::int64_t MixedPort = 0;
  std::string Group;
  bool IncludeDirect = false;
  std::string RulePreset;
  std::vector<std::string> Rules;
  bool DNS = false;
  bool AllowLan = false;
};

struct ProxySet {
  std::vector<Proxy> Proxies;
  std::vector<ProxyGroup> Groups;
};

/// A complete configuration for the "inline" format; "没有可用节点" or "混合端口非法: %d".
base::Result<Config> Build(const std::vector<model::Node>& nodes, const BuildOptions& options);
/// One uniquely named proxy per node and the Proxy (and Auto) groups.
base::Result<ProxySet> BuildProxySet(const std::vector<model::Node>& nodes, const std::string& group,
                                     bool includeDirect);

/// YAML text of a Config (block style, indentation 2, UTF-8 as is).
base::Result<std::string> Marshal(const Config& config);
/// YAML text of a proxy list or group list as the value of a top-level key: every line
/// indented by two spaces and starting "  - " per entry, ending with a line feed.
std::string MarshalProxies(const std::vector<Proxy>& proxies);
std::string MarshalGroups(const std::vector<ProxyGroup>& groups);

}  // namespace tn::clash
