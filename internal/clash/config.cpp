#include "clash/config.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "base/strings.h"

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

using Counters = std::unordered_map<std::string, int>;

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

std::string sanitizeName(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return {};
  std::string out;
  out.reserve(trimmed.size());
  bool lastSpace = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    char32_t r = base::DecodeRune(trimmed, i);  // an invalid byte comes back as U+FFFD
    if (isControl(r)) r = ' ';
    if (r == ' ') {
      if (lastSpace) continue;
      lastSpace = true;
    } else {
      lastSpace = false;
    }
    base::AppendRune(out, r);
  }
  return std::string(base::TrimSpace(out));
}

std::string nodeName(const model::Node& node) {
  const std::string candidates[] = {
      node.Alias,
      std::string(base::TrimSpace(node.Location + " " + node.Group)),
      fmt::format("{}:{}", node.Host, node.Port),
  };
  for (const std::string& c : candidates) {
    std::string name = sanitizeName(c);
    if (!name.empty()) return name;
  }
  return "node";
}

std::string uniqueName(const std::string& name, Counters& counters) {
  int& count = counters[name];
  if (count == 0) {
    count = 1;
    return name;
  }
  for (;;) {
    ++count;
    std::string candidate = fmt::format("{} ({})", name, count);
    if (counters.try_emplace(candidate, 1).second) return candidate;
  }
}

Proxy buildProxy(const model::Node& node, std::string name) {
  Proxy p;
  p.Name = std::move(name);
  p.Server = node.Host;
  p.Port = node.Port;
  p.Password = node.Password;
  if (node.Type == "tls") {
    p.Type = "http";
    p.Username = node.Username;
    p.TLS = true;
    p.SNI = node.SNI;
    p.Network = "h2";
    p.ALPN = {"h2", "http/1.1"};
    p.TFO = true;
    p.SkipCertVerify = false;
  } else {
    p.Type = "ss";
    p.Cipher = node.Cipher;
    p.UDP = true;
  }
  return p;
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

}  // namespace

base::Result<ProxySet> BuildProxySet(const std::vector<model::Node>& nodes,
                                     const std::string& group, bool includeDirect) {
  if (nodes.empty()) return base::Fail("没有可用节点");
  Counters counters;
  counters.reserve(nodes.size() + std::size(kReservedNames));
  for (std::string_view reserved : kReservedNames) counters.emplace(reserved, 1);

  ProxySet set;
  std::vector<std::string> names;
  names.reserve(nodes.size());
  set.Proxies.reserve(nodes.size());
  for (const model::Node& node : nodes) {
    std::string name = uniqueName(nodeName(node), counters);
    set.Proxies.push_back(buildProxy(node, name));
    names.push_back(std::move(name));
  }

  ProxyGroup proxy;
  proxy.Name = kProxyGroup;
  proxy.Type = "select";
  if (group == "auto") {
    ProxyGroup autoGroup;
    autoGroup.Name = kAutoGroup;
    autoGroup.Type = "url-test";
    autoGroup.Proxies = names;
    autoGroup.URL = TN_CHECK_URL;
    autoGroup.Interval = 300;
    autoGroup.Tolerance = 50;
    set.Groups.push_back(std::move(autoGroup));
    proxy.Proxies.reserve(names.size() + 2);
    proxy.Proxies.emplace_back(kAutoGroup);
  }
  proxy.Proxies.insert(proxy.Proxies.end(), std::make_move_iterator(names.begin()),
                       std::make_move_iterator(names.end()));
  if (includeDirect) proxy.Proxies.emplace_back(kDirect);
  set.Groups.push_back(std::move(proxy));
  return set;
}

base::Result<Config> Build(const std::vector<model::Node>& nodes, const BuildOptions& options) {
  if (nodes.empty()) return base::Fail("没有可用节点");
  if (options.MixedPort < 1 || options.MixedPort > 65535) {
    return base::Fail(fmt::format("混合端口非法: {}", options.MixedPort));
  }
  base::Result<ProxySet> set = BuildProxySet(nodes, options.Group, options.IncludeDirect);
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
  c.Rules = buildRules(options.Rules, options.RulePreset);
  return c;
}

}  // namespace tn::clash
