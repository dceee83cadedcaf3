/*
 * Tests for building a clash config from nodes. Build refuses an empty node list before it checks
 * the mixed port. BuildProxySet turns nodes into named proxies and a fixed set of groups, and it
 * cleans names, makes them unique and falls back when a name is blank. Build adds fixed settings,
 * a LAN switch, optional DNS and rules chosen from a preset. The helpers make shadowsocks nodes
 * and read back only the generated names.
 */
#include "clash/config.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "nodes.h"

namespace tn::clash {
namespace {

using testing::TlsNode;

// An "ss" node with a location and a group, which name it when the alias is blank.
model::Node ssNode(std::string alias, std::string location = "", std::string group = "") {
  model::Node n = testing::SsNode(std::move(alias));
  n.Location = std::move(location);
  n.Group = std::move(group);
  return n;
}

// Uses the "select" layout without DIRECT so that only naming varies. On failure it records the
// error and returns an empty list, so the comparison with the expected names fails instead of
// reading a missing value.
std::vector<std::string> namesOf(const std::vector<model::Node>& nodes) {
  base::Result<ProxySet> set = BuildProxySet(nodes, "select", false);
  EXPECT_TRUE(set) << set.error().Text();
  std::vector<std::string> names;
  if (set) {
    for (const Proxy& p : set->Proxies) names.push_back(p.Name);
  }
  return names;
}

TEST(Build, RefusesNoNodesFirstThenAPortOutOfRange) {
  struct Case {
    std::vector<model::Node> nodes;
    std::int64_t port;
    const char* want;  // nullptr: accepted
  };
  const std::vector<model::Node> one = {ssNode("A")};
  // Empty lists give the no-nodes message even when the port is 0 as well. Ports 1 and 65535 are
  // the accepted edges, and each rejected port is echoed in its message.
  const Case kCases[] = {
      {{}, 0, "没有可用节点"},          {{}, 7890, "没有可用节点"},
      {one, 0, "混合端口非法: 0"},      {one, 65536, "混合端口非法: 65536"},
      {one, -5, "混合端口非法: -5"},    {one, 1, nullptr},
      {one, 65535, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    base::Result<Config> got = Build(c.nodes, BuildOptions{.MixedPort = c.port});
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << got.error().Text();
    } else {
      // ASSERT keeps error() from being read on a successful result, and a failure ends the whole
      // test.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
  // BuildProxySet refuses an empty list by itself, whatever the layout or DIRECT flag.
  base::Result<ProxySet> set = BuildProxySet(std::vector<model::Node>{}, "auto", true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Text(), "没有可用节点");
}

TEST(BuildProxySet, NamesAreCleanedAndUnique) {
  struct Case {
    const char* what;
    std::vector<model::Node> nodes;
    std::vector<std::string> want;
  };
  // Suffixes count up from (2) and skip taken names. In the second case the third "A" finds "A
  // (2)" taken and becomes "A (3)". In the third case the generated "A (2)" makes the literal "A
  // (2)" become "A (2) (2)". Group and policy names are reserved, so even a first "Proxy" gets
  // (2). Runs of C0, DEL or C1 controls plus nearby spaces collapse to one space, and the ends are
  // trimmed. A blank alias, including control or ideographic-space-only text, falls back to
  // location plus group, and then to host:port.
  const Case kCases[] = {
      {"repeats count up", {ssNode("HK 01"), ssNode("HK 01"), ssNode("HK 01")},
       {"HK 01", "HK 01 (2)", "HK 01 (3)"}},
      {"a taken suffix is skipped", {ssNode("A"), ssNode("A (2)"), ssNode("A")},
       {"A", "A (2)", "A (3)"}},
      {"generated names count too", {ssNode("A"), ssNode("A"), ssNode("A (2)")},
       {"A", "A (2)", "A (2) (2)"}},
      {"case matters", {ssNode("hk"), ssNode("HK")}, {"hk", "HK"}},
      {"group and policy names are taken",
       {ssNode("Proxy"), ssNode("Auto"), ssNode("DIRECT"), ssNode("REJECT"), ssNode("GLOBAL"),
        ssNode("Proxy")},
       {"Proxy (2)", "Auto (2)", "DIRECT (2)", "REJECT (2)", "GLOBAL (2)", "Proxy (3)"}},
      {"control characters become one space",
       {ssNode("A\tB"), ssNode("A \r\n B"), ssNode("\u0085x\u009fy\x7f")},
       {"A B", "A B (2)", "x y"}},
      {"blank alias falls through", {ssNode(" \t\x01\u3000 ", "", "Premium")}, {"Premium"}},
      {"location and group", {ssNode("", "Tokyo", "Premium")}, {"Tokyo Premium"}},
      {"host and port last", {ssNode("", "", "")}, {"ss.example.net:8388"}},
      {"invalid UTF-8 repaired", {ssNode("a\xff" "b")}, {"a\uFFFDb"}},
      {"wide characters cut short repaired", {ssNode("香\xe6" "xy"), ssNode("🇭\xf0\x9f" "xy")},
       {"香\uFFFDxy", "🇭\uFFFD\uFFFDxy"}},
      {"punctuation, emoji and inner no-break spaces stay",
       {ssNode("  🇭🇰 香港,\"[x]\u00a0y:  z\u00a0")}, {"🇭🇰 香港,\"[x]\u00a0y: z"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(namesOf(c.nodes), c.want);
  }
}

TEST(BuildProxySet, GroupLayouts) {
  const std::vector<model::Node> nodes = {ssNode("A"), TlsNode("B")};
  // The url-test group always lists every proxy, with a fixed probe URL, interval and tolerance.
  ProxyGroup autoGroup{.Name = "Auto",
                       .Type = "url-test",
                       .Proxies = {"A", "B"},
                       .URL = "http://www.gstatic.com/generate_204",
                       .Interval = 300,
                       .Tolerance = 50};
  struct Case {
    std::string layout;
    bool direct;
    std::vector<ProxyGroup> want;
  };
  // Layout names match exactly, so "Auto" and "" give the plain select layout. In the auto layout,
  // Proxy lists Auto first. DIRECT, when asked for, is always last.
  const Case kCases[] = {
      {"auto", true, {autoGroup, {.Name = "Proxy", .Type = "select", .Proxies = {"Auto", "A", "B", "DIRECT"}}}},
      {"auto", false, {autoGroup, {.Name = "Proxy", .Type = "select", .Proxies = {"Auto", "A", "B"}}}},
      {"select", true, {{.Name = "Proxy", .Type = "select", .Proxies = {"A", "B", "DIRECT"}}}},
      {"Auto", false, {{.Name = "Proxy", .Type = "select", .Proxies = {"A", "B"}}}},
      {"", false, {{.Name = "Proxy", .Type = "select", .Proxies = {"A", "B"}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.layout + (c.direct ? " +DIRECT" : ""));
    base::Result<ProxySet> set = BuildProxySet(nodes, c.layout, c.direct);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->Groups, c.want);
  }
}

TEST(BuildProxySet, ProxyFormsByNodeType) {
  // With SNI cleared, the expected http entry simply has no SNI.
  model::Node noSni = TlsNode("C");
  noSni.SNI.clear();
  model::Node upper = TlsNode("D");
  upper.Type = "TLS";
  // The empty layout only affects groups, not the proxy entries checked here.
  base::Result<ProxySet> set = BuildProxySet({ssNode("A"), TlsNode("B"), noSni, upper}, "", false);
  ASSERT_TRUE(set);
  // A "tls" node becomes an http proxy with TLS, its username, ALPN list and TFO. A shadowsocks
  // entry carries its cipher and always has UDP on.
  const std::vector<Proxy> want = {
      {.Name = "A", .Type = "ss", .Server = "ss.example.net", .Port = 8388, .Cipher = "aes-256-gcm",
       .Password = "pw", .UDP = true},
      {.Name = "B", .Type = "http", .Server = "tls.example.net", .Port = 443, .Password = "secret",
       .Username = "user", .TLS = true, .SNI = "sni.example.net", .Network = "h2",
       .ALPN = {"h2", "http/1.1"}, .TFO = true, .SkipCertVerify = false},
      {.Name = "C", .Type = "http", .Server = "tls.example.net", .Port = 443, .Password = "secret",
       .Username = "user", .TLS = true, .Network = "h2", .ALPN = {"h2", "http/1.1"}, .TFO = true,
       .SkipCertVerify = false},
      // Only the exact "tls" counts; the Username is not carried into a shadowsocks entry.
      {.Name = "D", .Type = "ss", .Server = "tls.example.net", .Port = 443,
       .Password = "secret", .UDP = true},
  };
  EXPECT_EQ(set->Proxies, want);
}

TEST(Build, FixedValuesLanSwitchAndDns) {
  const std::vector<model::Node> nodes = {ssNode("A")};
  base::Result<Config> lan = Build(nodes, {.MixedPort = 7890, .AllowLan = true});
  ASSERT_TRUE(lan);
  // The expected config is built from defaults plus the known fixed values. Proxies and groups
  // come from BuildProxySet with the default layout and no DIRECT. Rules are copied because
  // another test covers them, and Dns stays unset when the DNS option is off.
  Config want;
  want.MixedPort = 7890;
  want.AllowLan = true;
  want.BindAddress = "0.0.0.0";
  want.Mode = "rule";
  want.LogLevel = "info";
  want.UnifiedDelay = true;
  want.TCPConcurrent = true;
  want.Proxies = BuildProxySet(nodes, "", false)->Proxies;
  want.ProxyGroups = BuildProxySet(nodes, "", false)->Groups;
  want.Rules = lan->Rules;
  EXPECT_EQ(*lan, want);

  // Without AllowLan the bind address is loopback. The DNS option adds a fake-ip block with IPv6
  // off and separate plain, DoH and proxy-server nameserver lists.
  base::Result<Config> local = Build(nodes, {.MixedPort = 7890, .DNS = true});
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->AllowLan);
  EXPECT_EQ(local->BindAddress, "127.0.0.1");
  ASSERT_TRUE(local->Dns);
  EXPECT_EQ(*local->Dns,
            (DNS{.Enable = true,
                 .IPv6 = false,
                 .EnhancedMode = "fake-ip",
                 .FakeIPRange = "198.18.0.1/16",
                 .DefaultNameserver = {"223.5.5.5", "119.29.29.29"},
                 .Nameserver = {"https://223.5.5.5/dns-query", "https://120.53.53.53/dns-query"},
                 .ProxyServerNameserver = {"https://223.6.6.6/dns-query",
                                           "https://120.53.53.53/dns-query"}}));
}

TEST(Build, RulesFromTheListOrThePreset) {
  const std::vector<model::Node> nodes = {ssNode("A")};
  // These private-network rules come first for every preset except "none".
  const std::vector<std::string> privateNets = {
      "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",   "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
      "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve", "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
      "IP-CIDR6,::1/128,DIRECT,no-resolve",      "DOMAIN-SUFFIX,local,DIRECT"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> r = privateNets;
    r.insert(r.end(), tail.begin(), tail.end());
    return r;
  };
  struct Case {
    std::string preset;
    std::vector<std::string> rules, want;
  };
  // Preset names are matched exactly, so "GEOIP" gets the default tail with only MATCH,Proxy.
  // "none" with an empty list leaves just MATCH,Proxy. When given a list, "none" uses it as is,
  // without the private-network rules or an added MATCH.
  const Case kCases[] = {
      {"", {}, with({"MATCH,Proxy"})},
      {"geoip", {}, with({"GEOIP,LAN,DIRECT", "GEOIP,CN,DIRECT", "MATCH,Proxy"})},
      {"GEOIP", {}, with({"MATCH,Proxy"})},
      {"none", {}, {"MATCH,Proxy"}},
      {"none", {"DOMAIN,a.example,DIRECT", "MATCH,DIRECT"}, {"DOMAIN,a.example,DIRECT", "MATCH,DIRECT"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.preset);
    base::Result<Config> got =
        Build(nodes, {.MixedPort = 7890, .RulePreset = c.preset, .Rules = c.rules});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Rules, c.want);
  }
}

}  // namespace
}  // namespace tn::clash
