#include "clash/config.h"

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "base/viewmap.h"
#include "nodes/name.h"
#include "platform/memory.h"

// The connectivity-check address of the Auto group; the build passes the deployment's
// value (CMake cache variable TN_CHECK_URL).
#ifndef TN_CHECK_URL
#define TN_CHECK_URL "http://www.gstatic.com/generate_204"
#endif

namespace tn::clash {
namespace {

constexpr std::string_view kProxyGroup = "Proxy";
constexpr std::string_view kAutoGroup = "Auto";
constexpr std::string_view kDirect = "DIRECT";

// Clash refuses a configuration in which a proxy is named like a group or a built-in
// policy, so these names are taken before the first node is named.
constexpr std::string_view kReservedNames[] = {"Proxy",       "Auto", "DIRECT",     "REJECT",
                                               "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};

// Every name given so far, with how often it was asked for. The names it holds are the
// proxies' own (which stay in place while the set is built, their vector being reserved in
// full) and the reserved names; it is reserved for all of them, so counters stay in place.
using TakenNames = base::ViewMap<int>;

// Makes `name` unique: a name given before gets " (2)", " (3)", ... (the first of these
// not given yet). `name` must stay in place while `taken` lives.
void makeUnique(std::string& name, TakenNames& taken) {
  int& count = taken[name];
  if (count == 0) {
    count = 1;
    return;
  }
  const std::size_t base = name.size();
  for (;;) {
    ++count;
    const fmt::format_int number(count);
    name.resize(base);
    name.append(" (").append(number.data(), number.size()).append(")");
    if (int& given = taken[name]; given == 0) {
      given = 1;
      return;
    }
  }
}

// Room for `n` elements, filled front to back right after: see platform::PreferLargePages.
template <class T>
void reserveFresh(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  platform::PreferLargePages(v.data(), v.capacity() * sizeof(T));
}

// `Node` is const when the nodes stay the caller's: std::move then copies.
template <class Node>
void fillProxy(Proxy& p, Node& node) {
  p.Server = std::move(node.Host);
  p.Port = node.Port;
  p.Password = std::move(node.Password);
  if (node.Type == "tls") {
    p.Type = "http";
    p.Username = std::move(node.Username);
    p.TLS = true;
    p.SNI = std::move(node.SNI);
    p.Network = "h2";
    p.ALPN.reserve(2);
    p.ALPN.emplace_back("h2");
    p.ALPN.emplace_back("http/1.1");
    p.TFO = true;
    p.SkipCertVerify = false;
  } else {
    p.Type = "ss";
    p.Cipher = std::move(node.Cipher);
    p.UDP = true;
  }
}

std::vector<std::string> buildRules(const std::vector<std::string>& rules,
                                    const std::string& preset) {
  if (!rules.empty()) return rules;
  if (preset == "none") return {"MATCH,Proxy"};
  std::vector<std::string> out = {
      "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",   "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
      "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve", "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
      "IP-CIDR6,::1/128,DIRECT,no-resolve",      "DOMAIN-SUFFIX,local,DIRECT",
  };
  if (preset == "geoip") {
    out.push_back("GEOIP,LAN,DIRECT");
    out.push_back("GEOIP,CN,DIRECT");
  }
  out.push_back("MATCH,Proxy");
  return out;
}

DNS fixedDns() {
  DNS d;
  d.Enable = true;
  d.IPv6 = false;
  d.EnhancedMode = "fake-ip";
  d.FakeIPRange = "198.18.0.1/16";
  d.DefaultNameserver = {"223.5.5.5", "119.29.29.29"};
  d.Nameserver = {"https://223.5.5.5/dns-query", "https://120.53.53.53/dns-query"};
  d.ProxyServerNameserver = {"https://223.6.6.6/dns-query", "https://120.53.53.53/dns-query"};
  return d;
}

// The proxy set of `nodes`, whose element type is const when they stay the caller's.
template <class Nodes>
base::Result<ProxySet> buildProxySet(Nodes& nodes, const std::string& group, bool includeDirect) {
  if (nodes.empty()) return base::Fail("没有可用节点");
  TakenNames taken(nodes.size() + std::size(kReservedNames));
  for (std::string_view reserved : kReservedNames) taken[reserved] = 1;

  ProxySet set;
  // Reserved in full: `taken` holds views of the names, which must not move.
  reserveFresh(set.Proxies, nodes.size());
  for (auto& node : nodes) {
    Proxy& p = set.Proxies.emplace_back();
    p.Name = nodes::DisplayName(node);  // before the node's strings go to the proxy
    makeUnique(p.Name, taken);
    fillProxy(p, node);
  }

  ProxyGroup proxy;
  proxy.Name = kProxyGroup;
  proxy.Type = "select";
  reserveFresh(proxy.Proxies, set.Proxies.size() + 2);
  if (group == "auto") {
    ProxyGroup autoGroup;
    autoGroup.Name = kAutoGroup;
    autoGroup.Type = "url-test";
    reserveFresh(autoGroup.Proxies, set.Proxies.size());
    for (const Proxy& p : set.Proxies) autoGroup.Proxies.push_back(p.Name);
    autoGroup.URL = TN_CHECK_URL;
    autoGroup.Interval = 300;
    autoGroup.Tolerance = 50;
    set.Groups.push_back(std::move(autoGroup));
    proxy.Proxies.emplace_back(kAutoGroup);
  }
  for (const Proxy& p : set.Proxies) proxy.Proxies.push_back(p.Name);
  if (includeDirect) proxy.Proxies.emplace_back(kDirect);
  set.Groups.push_back(std::move(proxy));
  return set;
}

template <class Nodes>
base::Result<Config> build(Nodes& nodes, const BuildOptions& options) {
  if (nodes.empty()) return base::Fail("没有可用节点");
  if (options.MixedPort < 1 || options.MixedPort > 65535) {
    return base::Fail(fmt::format("混合端口非法: {}", options.MixedPort));
  }
  base::Result<ProxySet> set = buildProxySet(nodes, options.Group, options.IncludeDirect);
  if (!set) return std::unexpected(set.error());

  Config c;
  c.MixedPort = options.MixedPort;
  c.AllowLan = options.AllowLan;
  c.BindAddress = options.AllowLan ? "0.0.0.0" : "127.0.0.1";
  c.Mode = "rule";
  c.LogLevel = "info";
  c.IPv6 = false;
  c.UnifiedDelay = true;
  c.TCPConcurrent = true;
  if (options.DNS) c.Dns = fixedDns();
  c.Proxies = std::move(set->Proxies);
  c.ProxyGroups = std::move(set->Groups);
  if (options.Rules.empty() && !options.RuleLines.empty()) {
    c.RuleLines = options.RuleLines;
  } else {
    c.Rules = buildRules(options.Rules, options.RulePreset);
  }
  return c;
}

}  // namespace

base::Result<ProxySet> BuildProxySet(const std::vector<model::Node>& nodes,
                                     const std::string& group, bool includeDirect) {
  return buildProxySet(nodes, group, includeDirect);
}

base::Result<ProxySet> BuildProxySet(model::NodeLists&& nodes, const std::string& group,
                                     bool includeDirect) {
  base::Result<ProxySet> set = buildProxySet(nodes, group, includeDirect);
  nodes.Release();  // their strings are in the proxies now
  return set;
}

base::Result<Config> Build(const std::vector<model::Node>& nodes, const BuildOptions& options) {
  return build(nodes, options);
}

base::Result<Config> Build(std::vector<model::Node>&& nodes, const BuildOptions& options) {
  return Build(model::NodeLists(std::exchange(nodes, {})), options);
}

base::Result<Config> Build(model::NodeLists&& nodes, const BuildOptions& options) {
  base::Result<Config> config = build(nodes, options);
  nodes.Release();  // their strings are in the proxies now
  return config;
}

}  // namespace tn::clash
