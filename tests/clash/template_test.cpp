/*
 * Checks how Clash output is built from the built-in templates. templateName picks one of four
 * templates from the node types and the rule template, and cleanTemplate strips marker lines or
 * replaces the ad-block marker. renderText splices mixed-port, allow-lan, bind-address, tun, and
 * the proxies and groups from BuildProxySet into the template, keeping every other line.
 * RenderTemplate runs the whole chain from nodes and TemplateOptions and also returns the rule-set
 * file names, which must equal both TemplateRulesets and what rulesetFiles reads from the output.
 * Results are read back with ReadYaml and Unmarshal, and failures are matched by exact message or
 * by prefix.
 */
#include "clash/template.h"

#include "clash/steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "nodes.h"
#include "yaml_tree.h"
#include "yaml/parser.h"

namespace tn::clash {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using tn::testing::ReadYaml;
using tn::testing::YNode;

// ---- fixtures ----

using testing::SsNode;
using testing::TlsNode;

// The file names that RenderTemplate must return, in this order, for a full template.
const std::vector<std::string> kFullFiles = {
    "apple.mrs",  "applications.yaml", "category-games@cn.mrs", "cncidr.mrs",  "direct.mrs",
    "google.mrs", "icloud.mrs",        "lancidr.mrs",           "private.mrs", "proxy.mrs",
    "reject.mrs", "telegramcidr.mrs",  "win-extra.mrs",         "win-spy.mrs", "win-update.mrs"};

// The four built-in templates: ss and tls, each in a full and a lite form.
const char* const kTemplates[] = {
    "templates/Clash_ss_smart.yaml", "templates/Clash_ss_smart_lite.yaml",
    "templates/Clash_tls_smart.yaml", "templates/Clash_tls_smart_lite.yaml"};

// Baseline options: the default rule template, select grouping and port 7890; AllowLan, AdBlock
// and IncludeDirect keep their defaults.
TemplateOptions options() {
  TemplateOptions o;
  o.RuleTemplate = "default";
  o.Group = "select";
  o.MixedPort = 7890;
  return o;
}

// Renders one built-in template by name with the given options.
std::string renderBuiltIn(const std::string& name, const ProxySet& set, const TemplateOptions& o) {
  // Failures are recorded with EXPECT and turn into an empty string, so the caller's own checks
  // fail instead of the loop stopping.
  base::Result<std::string_view> raw = templateText(name);
  EXPECT_TRUE(raw.has_value()) << name;
  if (!raw) return "";
  base::Result<std::string> out = renderText(cleanTemplate(*raw, o.AdBlock), set, o);
  EXPECT_TRUE(out.has_value()) << name << ": " << (out ? "" : out.error().Text());
  return out ? *out : "";
}

// Builds the set with the third argument false, so tests can compare the rendered sections with
// MarshalProxies and MarshalGroups of this set.
ProxySet proxySet(const std::vector<model::Node>& nodes, const std::string& group = "select") {
  base::Result<ProxySet> set = BuildProxySet(nodes, group, false);
  EXPECT_TRUE(set.has_value());
  return set ? *set : ProxySet{};
}

// Collects trimmed lines that start with #, in order; a comment that follows a value on the same
// line is not collected.
std::vector<std::string> commentLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : base::Split(text, '\n')) {
    const std::string_view t = base::TrimSpace(line);
    if (!t.empty() && t.front() == '#') out.emplace_back(t);
  }
  return out;
}

// Removes only lines that are empty; a line of spaces stays.
std::string dropBlankLines(std::string_view text) {
  std::string out;
  for (std::string_view line : base::Split(text, '\n')) {
    if (!line.empty()) out.append(line).append("\n");
  }
  return out;
}

// ---- template choice and markers ----

TEST(TemplateName, FollowsNodeTypesAndTheExactRuleTemplate) {
  // A single tls node among ss nodes is enough to pick a tls template, but the type match is
  // case-sensitive, so TLS falls back to ss. Only the exact lite picks a lite template; LITE and
  // the empty string fall back to the full one.
  struct Case {
    std::vector<model::Node> nodes;
    const char* ruleTemplate;
    const char* want;
  };
  model::Node upperTls = TlsNode("x");
  upperTls.Type = "TLS";
  const Case kCases[] = {
      {{SsNode("a"), SsNode("b")}, "lite", "templates/Clash_ss_smart_lite.yaml"},
      {{SsNode("a"), TlsNode("b"), SsNode("c")}, "default", "templates/Clash_tls_smart.yaml"},
      {{TlsNode("a")}, "lite", "templates/Clash_tls_smart_lite.yaml"},
      {{SsNode("a")}, "LITE", "templates/Clash_ss_smart.yaml"},
      {{SsNode("a")}, "", "templates/Clash_ss_smart.yaml"},
      {{upperTls}, "default", "templates/Clash_ss_smart.yaml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(templateName(c.nodes, c.ruleTemplate), c.want);
  }
}

// A marker is removed only when it starts the line, together with trailing spaces and tabs and at
// most one CR and one LF; any text after a marker on its line stays. With adBlock on, {Ad-block}
// becomes the reject rule, ending in a bare LF even in CR LF text. Indented markers and markers
// inside comments stay, and a doubled marker loses only the first copy.
TEST(CleanTemplate, RemovesMarkerLinesOnlyAtTheStartOfALine) {
  struct Case {
    const char* in;
    bool adBlock;
    const char* want;
  };
  const Case kCases[] = {
      {"a: 1\n{tunnel}\nb: 2\n", false, "a: 1\nb: 2\n"},
      {"a: 1\n{tunnel} \t \r\nb: 2\n", false, "a: 1\nb: 2\n"},
      {"{Clash-rule}\n- x\n", false, "- x\n"},
      {"- x\n{Ad-block}", false, "- x\n"},
      {"- x\n  {Ad-block}\n", false, "- x\n  {Ad-block}\n"},
      {"- x # {tunnel}\n", false, "- x # {tunnel}\n"},
      {"- x\n{Ad-block}\t\n- y\n", true, "- x\n- RULE-SET,reject,REJECT\n- y\n"},
      {"- x\r\n{Ad-block}\r\n- y\r\n", true, "- x\r\n- RULE-SET,reject,REJECT\n- y\r\n"},
      // One CR and one LF at most: of CR CR LF the second CR and the LF stay.
      {"{tunnel}\r\r\nb: 2\n", false, "\r\nb: 2\n"},
      {"{tunnel}\n\nb: 2\n", false, "\nb: 2\n"},
      {"{tunnel}{tunnel}\n", false, "{tunnel}\n"},
      {"{tunnel}\n{tunnel}\n{Clash-rule}\n", false, ""},
      {"{Ad-block}x\n", false, "x\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanTemplate(c.in, c.adBlock), c.want);
  }
}

// ---- the built-in templates ----

TEST(BuiltInTemplates, HaveTheirMarkersAndProviders) {
  // For each template: four leading comment lines with a fixed title, each marker exactly once as
  // a whole line, no CR, a placeholder proxy of the matching type and a placeholder port. After
  // cleaning, the top-level keys, rules, provider bodies and DNS lists are pinned.
  for (const char* name : kTemplates) {
    SCOPED_TRACE(name);
    base::Result<std::string_view> raw = templateText(name);
    ASSERT_TRUE(raw.has_value());
    const bool lite = std::string_view(name).find("lite") != std::string_view::npos;
    const bool tls = std::string_view(name).find("tls") != std::string_view::npos;
    const std::vector<std::string> lines = [&] {
      std::vector<std::string> v;
      for (std::string_view l : base::Split(*raw, '\n')) v.emplace_back(l);
      return v;
    }();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], lite ? "# TarnHaven Smart Lite (Data saver)" : "# TarnHaven Smart");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(lines[i].rfind("# ", 0), 0u) << lines[i];
    EXPECT_THAT(lines[3], HasSubstr("allow-lan"));
    EXPECT_THAT(lines[3], HasSubstr("external-controller"));
    for (const char* marker : {"{tunnel}", "{Clash-rule}", "{Ad-block}"}) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), marker), 1) << marker;
    }
    EXPECT_EQ(raw->find('\r'), std::string_view::npos);
    EXPECT_THAT(std::string(*raw), HasSubstr(tls ? "name: Tarnhaven_TLS, type: http"
                                                 : "name: Tarnhaven_SS, type: ss"));
    EXPECT_THAT(std::string(*raw), HasSubstr("mixed-port: tarnHaven_localport\n"));

    // Cleaned with ad blocking off, so the {Ad-block} line is gone and no reject rule appears in
    // the rules checked below.
    const YNode doc = ReadYaml(cleanTemplate(*raw, false));
    EXPECT_THAT(doc.keys(), ElementsAre("mixed-port", "allow-lan", "mode", "log-level",
                                        "tcp-concurrent", "find-process-mode", "sniffer", "dns",
                                        "proxies", "proxy-groups", "rule-providers", "rules"));
    const YNode* rules = doc.get("rules");
    ASSERT_NE(rules, nullptr);
    if (lite) {
      EXPECT_THAT(rules->scalars(),
                  ElementsAre("RULE-SET,applications,DIRECT", "RULE-SET,private,DIRECT",
                              "RULE-SET,tld-not-cn,Proxy", "RULE-SET,gfw,Proxy",
                              "RULE-SET,telegramcidr,Proxy,no-resolve", "MATCH,DIRECT"));
    } else {
      // A full template holds 19 rules: the applications rule, two DOMAIN rules whose values are
      // not pinned, and sixteen fixed rules after them.
      ASSERT_EQ(rules->seq.size(), 19u);
      EXPECT_EQ(rules->seq[0].value, "RULE-SET,applications,DIRECT");
      EXPECT_EQ(rules->seq[1].value.rfind("DOMAIN,", 0), 0u);
      EXPECT_EQ(rules->seq[2].value.rfind("DOMAIN,", 0), 0u);
      const std::vector<std::string> all = rules->scalars();
      EXPECT_THAT(
          std::vector<std::string>(all.begin() + 3, all.end()),
          ElementsAre(
              "RULE-SET,private,DIRECT", "RULE-SET,win-update,DIRECT", "RULE-SET,win-spy,DIRECT",
              "RULE-SET,win-extra,DIRECT", "RULE-SET,games-cn,DIRECT", "RULE-SET,icloud,DIRECT",
              "RULE-SET,apple,DIRECT", "RULE-SET,google,Proxy", "RULE-SET,proxy,Proxy",
              "RULE-SET,direct,DIRECT", "RULE-SET,lancidr,DIRECT", "RULE-SET,cncidr,DIRECT",
              "RULE-SET,telegramcidr,Proxy", "GEOIP,LAN,DIRECT", "GEOIP,CN,DIRECT", "MATCH,Proxy"));
    }
    const YNode* providers = doc.get("rule-providers");
    ASSERT_NE(providers, nullptr);
    EXPECT_THAT(
        providers->keys(),
        lite ? ElementsAreArray(
                   {"applications", "private", "reject", "tld-not-cn", "gfw", "telegramcidr"})
             : ElementsAreArray({"applications", "private", "win-update", "win-spy", "win-extra",
                                 "games-cn", "reject", "icloud", "apple", "google", "proxy",
                                 "direct", "lancidr", "cncidr", "telegramcidr"}));
    // Every provider is a file under ./ruleset/. applications is the yaml classical list, names
    // containing cidr are ipcidr, and the rest are domain lists in mrs format.
    for (const auto& [provider, body] : providers->map) {
      SCOPED_TRACE(provider);
      ASSERT_NE(body.get("type"), nullptr);
      EXPECT_EQ(body.get("type")->value, "file");
      const std::string behavior = body.get("behavior")->value;
      EXPECT_EQ(body.get("format")->value, provider == "applications" ? "yaml" : "mrs");
      EXPECT_EQ(behavior, provider == "applications"                   ? "classical"
                          : provider.find("cidr") != std::string::npos ? "ipcidr"
                                                                       : "domain");
      EXPECT_EQ(body.get("path")->value.rfind("./ruleset/", 0), 0u);
    }
    const YNode* dns = doc.get("dns");
    ASSERT_NE(dns, nullptr);
    EXPECT_THAT(dns->get("default-nameserver")->scalars(),
                ElementsAre("223.5.5.5", "119.29.29.29"));
    EXPECT_THAT(dns->get("nameserver")->scalars(),
                ElementsAre("https://223.5.5.5/dns-query", "https://120.53.53.53/dns-query"));
    EXPECT_THAT(dns->get("proxy-server-nameserver")->scalars(),
                ElementsAre("https://223.6.6.6/dns-query", "https://120.53.53.53/dns-query"));
    EXPECT_EQ(dns->get("fake-ip-filter")->seq.size(), 7u);
  }
}

TEST(BuiltInTemplates, ShadowsocksAndTlsVariantsRenderAlike) {
  // One ss and one tls node render the same output from both variants, so the placeholder proxy of
  // each template leaves no trace.
  const ProxySet set = proxySet({SsNode("HK 01"), TlsNode("JP 01")});
  for (const char* kind : {"smart", "smart_lite"}) {
    SCOPED_TRACE(kind);
    const std::string ss =
        renderBuiltIn(std::string("templates/Clash_ss_") + kind + ".yaml", set, options());
    EXPECT_FALSE(ss.empty());
    EXPECT_EQ(ss,
              renderBuiltIn(std::string("templates/Clash_tls_") + kind + ".yaml", set, options()));
  }
}

// ---- rendering ----

TEST(RenderTemplate, SplicesValuesAndKeepsEveryOtherLine) {
  // The duplicate HK 01 node passes through BuildProxySet, and the rendered sections must match
  // what the builder returns for this list, duplicates included.
  const std::vector<model::Node> nodes = {SsNode("HK 01"), TlsNode("香港 02"), SsNode("HK 01")};
  struct Case {
    const char* ruleTemplate;
    bool allowLan;
    const char* name;
  };
  const Case kCases[] = {{"default", false, "templates/Clash_tls_smart.yaml"},
                         {"lite", true, "templates/Clash_tls_smart_lite.yaml"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TemplateOptions o = options();
    o.RuleTemplate = c.ruleTemplate;
    o.AllowLan = c.allowLan;
    base::Result<Rendered> rendered = RenderTemplate(nodes, o);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().Text();
    const std::string* out = &rendered->Text;

    // Markers, placeholder prefixes, the reject rule (ad blocking is off) and the
    // external-controller-pipe key must all be gone.
    for (const char* gone : {"{tunnel}", "{Clash-rule}", "{Ad-block}", "tarnHaven_", "Tarnhaven_",
                             "REJECT", "external-controller-pipe"}) {
      EXPECT_THAT(*out, Not(HasSubstr(gone)));
    }
    // Every comment of the template survives, in order.
    const std::string cleaned = cleanTemplate(*templateText(c.name), false);
    const std::vector<std::string> want = commentLines(cleaned);
    const std::vector<std::string> got = commentLines(*out);
    EXPECT_EQ(got, want);

    const YNode doc = ReadYaml(*out);
    // bind-address and tun are not in the template's own keys, so the renderer appends them after
    // rules.
    EXPECT_THAT(doc.keys(),
                ElementsAre("mixed-port", "allow-lan", "mode", "log-level", "tcp-concurrent",
                            "find-process-mode", "sniffer", "dns", "proxies", "proxy-groups",
                            "rule-providers", "rules", "bind-address", "tun"));
    EXPECT_EQ(doc.get("mixed-port")->value, "7890");
    EXPECT_EQ(doc.get("mixed-port")->style, yaml::ScalarStyle::Plain);
    EXPECT_EQ(doc.get("allow-lan")->value, c.allowLan ? "true" : "false");
    EXPECT_EQ(doc.get("bind-address")->value, c.allowLan ? "0.0.0.0" : "127.0.0.1");
    EXPECT_EQ(doc.get("bind-address")->style, yaml::ScalarStyle::Plain);
    ASSERT_EQ(doc.get("tun")->type, yaml::EventType::MappingStart);
    EXPECT_THAT(doc.get("tun")->keys(), ElementsAre("enable"));
    EXPECT_EQ(doc.get("tun")->get("enable")->value, "false");
    EXPECT_THAT(*out, HasSubstr("\nmixed-port: 7890\n"));
    EXPECT_THAT(*out, HasSubstr("\ntun:\n  enable: false\n"));

    // The proxies and groups are exactly what the proxy builder made.
    const ProxySet set = proxySet(nodes);
    EXPECT_THAT(*out, HasSubstr("\nproxies:\n" + MarshalProxies(set.Proxies)));
    EXPECT_THAT(*out, HasSubstr("\nproxy-groups:\n" + MarshalGroups(set.Groups)));
    base::Result<Config> back = Unmarshal(*out);
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->Proxies, set.Proxies);
    EXPECT_EQ(back->ProxyGroups, set.Groups);

    // The dns block is the template's own, byte for byte.
    const std::size_t from = cleaned.find("\ndns:\n");
    const std::size_t to = cleaned.find("\n# ", cleaned.find("direct-nameserver-follow-policy"));
    ASSERT_NE(from, std::string::npos);
    EXPECT_THAT(*out, HasSubstr(cleaned.substr(from, to - from)));
  }
}

// With AdBlock on, the reject rule sits exactly where the marker line was, with a rule on each
// side: after games-cn in the full template and after private in the lite one.
TEST(RenderTemplate, AdBlockPutsTheRejectRuleWhereTheMarkerWas) {
  const ProxySet set = proxySet({SsNode("a")});
  TemplateOptions o = options();
  o.AdBlock = true;
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  const Case kCases[] = {
      {"templates/Clash_ss_smart.yaml", "RULE-SET,games-cn,DIRECT", "RULE-SET,icloud,DIRECT"},
      {"templates/Clash_ss_smart_lite.yaml", "RULE-SET,private,DIRECT",
       "RULE-SET,tld-not-cn,Proxy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> rules =
        ReadYaml(renderBuiltIn(c.name, set, o)).get("rules")->scalars();
    const auto at = std::find(rules.begin(), rules.end(), "RULE-SET,reject,REJECT");
    ASSERT_NE(at, rules.end());
    ASSERT_NE(at, rules.begin());
    ASSERT_NE(at + 1, rules.end());
    EXPECT_EQ(*(at - 1), c.before);
    EXPECT_EQ(*(at + 1), c.after);
  }
}

// With auto grouping and IncludeDirect, the groups are Auto and then Proxy, which holds Auto, each
// node and DIRECT; the final rule still sends traffic to Proxy.
TEST(RenderTemplate, AutoGroupLayoutKeepsTheRulesOnProxy) {
  TemplateOptions o = options();
  o.Group = "auto";
  o.IncludeDirect = true;
  base::Result<Rendered> out = RenderTemplate({SsNode("a"), SsNode("b")}, o);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  const YNode doc = ReadYaml(out->Text);
  const YNode* groups = doc.get("proxy-groups");
  ASSERT_EQ(groups->seq.size(), 2u);
  EXPECT_EQ(groups->seq[0].get("name")->value, "Auto");
  EXPECT_EQ(groups->seq[1].get("name")->value, "Proxy");
  EXPECT_THAT(groups->seq[1].get("proxies")->scalars(), ElementsAre("Auto", "a", "b", "DIRECT"));
  EXPECT_EQ(doc.get("rules")->seq.back().value, "MATCH,Proxy");
  // The rule-set files that go beside the output.
  EXPECT_EQ(out->Rulesets, kFullFiles);
}

// For each of the four template choices, three lists must agree: the files returned with the
// render, the names TemplateRulesets gives from the choice alone, and what rulesetFiles reads from
// the rendered text.
TEST(TemplateRulesets, NameTheFilesOfTheTemplateRendered) {
  for (const char* ruleTemplate : {"default", "lite"}) {
    for (const bool tls : {false, true}) {
      SCOPED_TRACE(std::string(ruleTemplate) + (tls ? " tls" : " ss"));
      TemplateOptions o = options();
      o.RuleTemplate = ruleTemplate;
      base::Result<Rendered> text =
          RenderTemplate({tls ? TlsNode("a") : SsNode("a")}, o);
      ASSERT_TRUE(text.has_value()) << text.error().Text();
      base::Result<std::vector<std::string>> names = TemplateRulesets(ruleTemplate, tls);
      ASSERT_TRUE(names.has_value());
      EXPECT_EQ(text->Rulesets, *names);
      EXPECT_EQ(*rulesetFiles(text->Text), *names);
    }
  }
}

// The missing-nodes error wins over a bad port, so nodes are checked first. The port must lie in 1
// to 65535, and the bad value is quoted in the message; both ends of the range are accepted.
TEST(RenderTemplate, ReportsEachFailure) {
  struct Case {
    const char* label;
    std::vector<model::Node> nodes;
    std::int64_t port;
    std::string want;
  };
  const Case kCases[] = {
      {"no nodes", {}, 7890, "没有可用节点"},
      {"no nodes and a bad port", {}, 0, "没有可用节点"},
      {"port 0", {SsNode("a")}, 0, "混合端口非法: 0"},
      {"port 65536", {SsNode("a")}, 65536, "混合端口非法: 65536"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    TemplateOptions o = options();
    o.MixedPort = c.port;
    base::Result<Rendered> out = RenderTemplate(c.nodes, o);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Text(), c.want);
  }
  for (std::int64_t port : {1, 65535}) {
    TemplateOptions o = options();
    o.MixedPort = port;
    EXPECT_TRUE(RenderTemplate({SsNode("a")}, o).has_value()) << port;
  }
}

// A top level that is a list, a plain scalar or absent (empty or comment-only) gets one message.
// Syntax errors and a flow mapping at the top level get a parse-failure prefix. An explicit key (?
// a) parses but fails when the result is serialized.
TEST(RenderText, RefusesTemplatesThatAreNoMapping) {
  const ProxySet set = proxySet({SsNode("a")});
  TemplateOptions o;
  o.MixedPort = 7890;
  struct Case {
    const char* text;
    const char* want;  // whole message, or a prefix ending in ": "
  };
  const Case kCases[] = {
      {"- a\n- b\n", "内置模板顶层不是映射"},
      {"just text\n", "内置模板顶层不是映射"},
      {"", "内置模板顶层不是映射"},
      {"# only a comment\n", "内置模板顶层不是映射"},
      {"a: [1, 2\nb: 3\n", "解析内置模板失败: "},
      {"a: 1\n  b: 2\n", "解析内置模板失败: "},
      {"{a: 1, b: 2}\n", "解析内置模板失败: "},
      // Reads as a template, but the keys added after an explicit key do not read back.
      {"? a\n: 1\n", "序列化模板失败: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    base::Result<std::string> out = renderText(c.text, set, o);
    ASSERT_FALSE(out.has_value());
    const std::string want = c.want;
    if (want.back() == ' ') {
      EXPECT_EQ(out.error().Text().rfind(want, 0), 0u) << out.error().Text();
    } else {
      EXPECT_EQ(out.error().Text(), want);
    }
  }
}

// Each case renders a hand-written template and expects the exact text. A replaced key keeps its
// place and any comment on its line, and its flow or block value is swapped whole, along with
// comments inside that value. A comment before the next key stays, external-controller-pipe is
// removed, and missing keys are appended in a fixed order before a final comment.
TEST(RenderText, HandlesEveryFormOfTheReplacedKeys) {
  ProxySet set = proxySet({SsNode("a")});
  TemplateOptions o;
  o.MixedPort = 7891;
  o.AllowLan = true;
  const std::string proxies = "proxies:\n" + MarshalProxies(set.Proxies);
  const std::string groups = "proxy-groups:\n" + MarshalGroups(set.Groups);
  // The first 22 characters of tail are just the bind-address line; they are used where something
  // other than tun follows it.
  const std::string tail = "bind-address: 0.0.0.0\ntun:\n  enable: false\n";
  struct Case {
    const char* label;
    std::string in;
    std::string want;
  };
  // The third case shows an existing bind-address and tun replaced in place, with the unterminated
  // last line left as it is. The fourth shows that block scalars end at their last character, so
  // the blank line and # c after a replaced value stay. The fifth shows that a line feed is added
  // before keys appended after an unterminated last line.
  const Case kCases[] = {
      {"flow values on the key line",
       "mixed-port: '1' # 端口\nallow-lan: no\nproxies: [{name: x, type: ss}]\n"
       "proxy-groups: [{name: P, type: select, proxies: [x]}] # 组\nrules:\n- MATCH,Proxy\n",
       "mixed-port: 7891 # 端口\nallow-lan: true\n" + proxies + groups + "rules:\n- MATCH,Proxy\n" +
           tail},
      {"block values with comments inside and after",
       "# 头\nmixed-port:\n  - 1\nallow-lan: !!bool false\nproxies: # 节点\n  # 内部注释\n"
       "  - name: x\n    type: ss\n\n# 属于 proxy-groups 的注释\nproxy-groups:\n- name: P\n"
       "  proxies:\n  - x\nrules: [MATCH]\n# 文件末尾\n",
       "# 头\nmixed-port: 7891\nallow-lan: true\nproxies: # 节点\n" + MarshalProxies(set.Proxies) +
           "\n# 属于 proxy-groups 的注释\n" + groups + "rules: [MATCH]\n" + tail + "# 文件末尾\n"},
      {"empty values and keys the template should not have",
       "mixed-port:\nallow-lan: false\nbind-address: 10.0.0.1 # 旧\nexternal-controller-pipe: "
       "\\\\.\\pipe\\x\nproxies:\nproxy-groups: []\ntun: {enable: true}\nrules:\n- MATCH,Proxy",
       "mixed-port: 7891\nallow-lan: true\nbind-address: 0.0.0.0 # 旧\n" + proxies + groups +
           "tun:\n  enable: false\nrules:\n- MATCH,Proxy"},
      {"block scalars end at their last character, not at what follows",
       "mixed-port: |\n  7890\n\n# c\nproxies:\n  - |\n    x\nexternal-controller-pipe: >-\n  a\n"
       "  b\n# d\nrules: [a]\n",
       "mixed-port: 7891\n\n# c\nproxies:\n" + MarshalProxies(set.Proxies) +
           "# d\nrules: [a]\nallow-lan: true\n" + tail.substr(0, 22) + groups +
           "tun:\n  enable: false\n"},
      {"a block external-controller-pipe and no trailing line feed",
       "rules:\n- MATCH,Proxy\nexternal-controller-pipe:\n  a: 1\n  b: 2\nmode: rule",
       "rules:\n- MATCH,Proxy\nmode: rule\nmixed-port: 7891\nallow-lan: true\n" +
           tail.substr(0, 22) + proxies + groups + "tun:\n  enable: false\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    base::Result<std::string> out = renderText(c.in, set, o);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(*out, c.want);
    ReadYaml(*out);
  }
}

// Each built-in template is rewritten with CR LF or CR CR LF line ends and cleaned before
// rendering. The CR LF render must equal the LF render byte for byte, while the CR CR LF render
// may differ only by blank lines.
TEST(RenderText, AcceptsCrLfAndCrCrLfTemplates) {
  const ProxySet set = proxySet({SsNode("a"), TlsNode("b")});
  const TemplateOptions o = options();
  for (const char* name : kTemplates) {
    SCOPED_TRACE(name);
    const std::string lf(*templateText(name));
    const std::string want = renderBuiltIn(name, set, o);
    for (const char* eol : {"\r\n", "\r\r\n"}) {
      std::string text = base::ReplaceAll(lf, "\n", eol);
      // Removes the separator that ReplaceAll put after the last line, so that line ends in CR LF
      // in both forms.
      text.resize(text.size() - std::string_view(eol).size());
      text += "\r\n";  // the last line ends in CR LF
      base::Result<std::string> out = renderText(cleanTemplate(text, false), set, o);
      ASSERT_TRUE(out.has_value()) << out.error().Text();
      if (std::string_view(eol) == "\r\n") {
        EXPECT_EQ(*out, want);
      } else {
        // Each marker leaves the rest of its CR CR LF behind as an empty line.
        EXPECT_EQ(dropBlankLines(*out), dropBlankLines(want));
      }
    }
  }
}

}  // namespace
}  // namespace tn::clash
