/*
 * Normalize turns one subscription's raw JSON node list into model Nodes. The plan type and the
 * ssr mode choose the node type or skip the whole list. Each object then passes checks in a fixed
 * order and is dropped with one warning at its first failure, while non-objects are only counted.
 * Host, port, server name and cipher are trimmed and split on the way. The tests require the same
 * result whether the list is borrowed, moved in, or read as a JsonList answer. Dedupe then keeps
 * the first node of each Key over a vector or over NodeLists.
 */
#include "nodes/normalize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/strings.h"
#include "nodes.h"

namespace tn::nodes {
namespace {

using base::Json;
using model::Node;
using model::Subscription;
using model::Warning;

// A parse failure fails the test with the text and its error, and a default Json comes back so the
// caller's checks still run.
Json parse(std::string_view text) {
  base::Result<Json> j = base::ParseJson(text);
  EXPECT_TRUE(j) << text << ": " << (j ? "" : j.error().Text());
  return j ? *j : Json();
}

// Service "42" becomes each node's ServiceID and the warning scope for nodes without an alias,
// while the plan name scopes warnings about the whole plan.
Subscription plan(const char* type) {
  Subscription s;
  s.ServiceID = "42";
  s.PlanID = "p1";
  s.PlanName = "标准套餐";
  s.PlanType = type;
  return s;
}

const std::string kSsNode = testing::SsNodeJson("HK 01", "hk.example.net");
const std::string kTlsNode = testing::TlsNodeJson("JP 01", "jp.example.net");

// The base node with the members of `patch` set over it and the member `drop` removed.
Json node(const std::string& base, const char* patch = "{}", const char* drop = nullptr) {
  Json n = parse(base);
  const Json changes = parse(patch);
  for (const auto& [name, value] : changes.Members()) n.Set(name, value);
  if (drop != nullptr) {
    // erase_if removes every member named drop, not only the first.
    std::erase_if(n.Members(), [&](const auto& kv) { return kv.first == drop; });
  }
  return n;
}

Normalized one(const Json& n, const char* type = "shadowsocks", const char* ssr = "ss") {
  return Normalize(Json::Array{n}, ssr, plan(type));
}

TEST(Normalize, FillsEveryFieldOfAValidNode) {
  Json raw = parse(R"([{"alias":" 🇭🇰 香港 01 ","hostname":" hk.example.net ","port":"8388",
    "password":" secret ","encryption":"chacha20-ietf-poly1305","username":"u","group":"HK",
    "location":"香港","emoji":"🇭🇰","category":"7","radio":"r1","uniqueid":"n-1",
    "sni":"sni.example:443","extra":{"x":1}}])");
  Normalized got = Normalize(raw.Items(), "ss", plan("shadowsocks"));
  // The expected Node shows alias, hostname and password trimmed, and the port read from a string.
  // The sni has its port removed, category "7" is read as the number 7, the plan name and type are
  // copied, and the unknown "extra" member is ignored.
  const Node want{"42", "ss", "hk.example.net", 8388, "u", "secret", "chacha20-ietf-poly1305",
                  "sni.example", "🇭🇰 香港 01", "HK", "香港", "🇭🇰", 7, "r1", "n-1", "标准套餐",
                  "shadowsocks"};
  EXPECT_EQ(got, (Normalized{{want}, {}, 0}));
}

TEST(Normalize, UnsupportedPlanSkipsTheWholeList) {
  Json raw = parse(std::string("[1, \"x\", ") + kSsNode + "]");
  struct Case { const char* type; const char* ssr; const char* shown; };
  // "SKIP" skips like "skip", so the mode is compared without case. An ssr plan under that mode,
  // or an unknown or empty plan type, skips every item, object or not. Skipped is therefore 3,
  // with a single warning under the plan name that quotes the type.
  const Case kCases[] = {
      {"ssr", "skip", R"("ssr")"},
      {"shadowsocksr", "SKIP", R"("shadowsocksr")"},
      {"trojan", "ss", R"("trojan")"},
      {"", "ss", R"("")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    Normalized got = Normalize(raw.Items(), c.ssr, plan(c.type));
    EXPECT_TRUE(got.Nodes.empty());
    EXPECT_EQ(got.Skipped, 3);
    EXPECT_THAT(got.Warnings,
                ::testing::ElementsAre(Warning{"标准套餐", std::string("不支持的 plan.type=") +
                                                               c.shown + "，整条订阅跳过"}));
  }
}

TEST(Normalize, PlanTypeDecidesTheNodeType) {
  struct Case { const char* type; const char* ssr; const char* want; };
  // Plan types are trimmed and case-folded, so " SS " gives ss and "TLS" gives tls, while the mode
  // is only case-folded. " skip" is therefore not skip, and that ssr plan still makes ss nodes.
  // h2, vpn and http map to tls, and https has no node type.
  const Case kCases[] = {
      {"ssr", "ss", "ss"},           {"ssr", " skip", "ss"},  // the mode is not trimmed
      {" SS ", "", "ss"},            {"shadowsocks", "skip", "ss"},
      {"h2", "", "tls"},             {"TLS", "", "tls"},
      {"vpn", "", "tls"},            {"http", "", "tls"},
      {"https", "", nullptr},        {"ssr", "Skip", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.ssr);
    std::optional<std::string> got = nodeTypeFor(c.type, c.ssr);
    if (c.want == nullptr) {
      EXPECT_EQ(got, std::nullopt);
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.want));
    }
  }
  // An SSR plan under mode "ss" makes ss nodes.
  Normalized got = one(node(kSsNode), "ssr", "ss");
  ASSERT_EQ(got.Nodes.size(), 1u);
  EXPECT_EQ(got.Nodes[0].Type, "ss");
  EXPECT_EQ(got.Nodes[0].PlanType, "ssr");
}

TEST(Normalize, NonObjectsAreSkippedSilently) {
  Json raw = parse(std::string(R"([7, "node", null, [], true, )") + kSsNode + "]");
  Normalized got = Normalize(raw.Items(), "ss", plan("ss"));
  EXPECT_EQ(got.Nodes.size(), 1u);
  // Five non-objects are skipped, and none of them adds a warning.
  EXPECT_EQ(got.Skipped, 5);
  EXPECT_TRUE(got.Warnings.empty());
}

TEST(Normalize, EnableMember) {
  struct Case { const char* value; bool kept; };
  // These values drop a node: false, 0, the non-whole numbers 1.0 and 0.5, and the strings "",
  // "no", "0" and " FALSE ", which are trimmed and read in any case. These keep it: "off", "yes",
  // whole numbers such as -3, null, lists, objects and an absent member.
  const Case kCases[] = {
      {R"("no")", false},  {R"("0")", false},   {"false", false},      {"0", false},
      {"1.0", false},      {"0.5", false},      {R"("")", false},      {R"(" FALSE ")", false},
      {R"("off")", true},  {R"("yes")", true},  {nullptr, true},       {"null", true},
      {"true", true},      {"1", true},         {R"("1")", true},      {"-3", true},
      {"[]", true},        {"{}", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Json n = c.value ? node(kSsNode, (std::string(R"({"enable":)") + c.value + "}").c_str())
                     : node(kSsNode);
    Normalized got = one(n);
    EXPECT_EQ(got.Nodes.size(), c.kept ? 1u : 0u);
    if (!c.kept) {
      EXPECT_THAT(got.Warnings, ::testing::ElementsAre(Warning{"HK 01", "enable 不为真，跳过"}));
      EXPECT_EQ(got.Skipped, 1);
    }
  }
}

TEST(Normalize, DropsABrokenNodeWithOneWarning) {
  struct Case {
    std::string base;
    const char* patch;
    const char* drop;
    const char* want;
  };
  // A port taken from the hostname counts only when the port member is absent, so ":8080" and
  // "[]:443" leave an empty host. Bad ports are quoted as written, spaces and all, and a missing
  // or null port gets its own wording. An unknown cipher is quoted with control characters
  // escaped, so ESC appears as \x1b.
  const Case kCases[] = {
      {kSsNode, R"({"hostname":""})", nullptr, "hostname 为空"},
      {kSsNode, R"({"hostname":"  "})", nullptr, "hostname 为空"},
      {kSsNode, "{}", "hostname", "hostname 为空"},
      {kSsNode, R"({"hostname":":8080"})", "port", "hostname 为空"},
      {kSsNode, R"({"hostname":"[]:443"})", "port", "hostname 为空"},
      {kTlsNode, R"({"hostname":null})", nullptr, "hostname 为空"},
      {kSsNode, R"({"port":70000})", nullptr, "端口非法: 70000"},
      {kSsNode, R"({"port":"70000"})", nullptr, "端口非法: 70000"},
      {kSsNode, R"({"port":" 0 "})", nullptr, "端口非法:  0 "},
      {kSsNode, R"({"port":0})", nullptr, "端口非法: 0"},
      {kSsNode, R"({"port":-1})", nullptr, "端口非法: -1"},
      {kSsNode, R"({"port":8388.0})", nullptr, "端口非法: 8388.0"},
      {kSsNode, R"({"port":"abc"})", nullptr, "端口非法: abc"},
      {kSsNode, R"({"port":[1,2]})", nullptr, "端口非法: [1,2]"},
      {kSsNode, "{}", "port", "端口非法: 未设置"},
      {kSsNode, R"({"port":null})", nullptr, "端口非法: 未设置"},
      {kSsNode, R"({"hostname":"h.example:70000"})", "port", "端口非法: 70000"},
      {kSsNode, R"({"password":"   "})", nullptr, "密码为空"},
      {kSsNode, "{}", "password", "密码为空"},
      {kTlsNode, R"({"password":""})", nullptr, "密码为空"},
      {kSsNode, "{}", "encryption", "SS 缺少 encryption"},
      {kSsNode, R"({"encryption":" "})", nullptr, "SS 缺少 encryption"},
      {kSsNode, R"({"encryption":"rc5"})", nullptr, "SS 加密方式 \"rc5\" 客户端不支持"},
      {kSsNode, R"({"encryption":"aes_256_gcm"})", nullptr,
       "SS 加密方式 \"aes_256_gcm\" 客户端不支持"},
      {kSsNode, R"({"encryption":"ａｅｓ-256-gcm"})", nullptr,
       "SS 加密方式 \"ａｅｓ-256-gcm\" 客户端不支持"},
      {kSsNode, R"({"encryption":"aes-256-gcm\u001b[2J"})", nullptr,
       "SS 加密方式 \"aes-256-gcm\\x1b[2J\" 客户端不支持"},
      // The first failing check wins.
      {kSsNode, R"({"enable":false,"hostname":""})", nullptr, "enable 不为真，跳过"},
      {kSsNode, R"({"port":0,"password":""})", nullptr, "端口非法: 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.patch) + (c.drop ? std::string(" minus ") + c.drop : ""));
    // Cases built on the TLS fixture run under a "tls" plan, so their warnings are scoped to its
    // alias "JP 01".
    const bool tls = c.base == kTlsNode;
    Normalized got = one(node(c.base, c.patch, c.drop), tls ? "tls" : "ss");
    EXPECT_TRUE(got.Nodes.empty());
    EXPECT_EQ(got.Skipped, 1);
    EXPECT_THAT(got.Warnings,
                ::testing::ElementsAre(Warning{tls ? "JP 01" : "HK 01", c.want}));
  }
}

// A node without a name is named by its service, so the warning still says where it came from.
TEST(Normalize, WarningScopeIsTheTrimmedAliasOrTheService) {
  // The alias is trimmed for the scope. A missing alias falls back to the service "42", and a
  // numeric alias 7 is printed as "7".
  Json raw = parse(R"([{"alias":"  东京 ✈️ ","hostname":""}, {"hostname":""}, {"alias":7,"hostname":""}])");
  Normalized got = Normalize(raw.Items(), "ss", plan("ss"));
  EXPECT_THAT(got.Warnings, ::testing::ElementsAre(Warning{"东京 ✈️", "hostname 为空"},
                                                   Warning{"42", "hostname 为空"},
                                                   Warning{"7", "hostname 为空"}));
}

// A flood of bad objects keeps a bounded number of warnings and counts the rest in one.
TEST(Normalize, WarningsPastTheLimitAreCountedInOne) {
  std::string text = "[";
  // This builds kWarningsKept + 500 empty objects, each of which fails the hostname check.
  for (std::size_t i = 0; i < kWarningsKept + 500; ++i) text += i == 0 ? "{}" : ",{}";
  text += "]";
  base::Result<std::optional<base::JsonList>> list = base::ParseListAnswer(text, "nodes");
  ASSERT_TRUE(list && *list);
  // The parsed array and the JsonList read of the same text must give the same counts and
  // warnings.
  for (const Normalized& got : {Normalize(parse(text).Items(), "ss", plan("ss")),
                                Normalize(std::move(**list), "ss", plan("ss"))}) {
    EXPECT_EQ(got.Skipped, static_cast<std::int64_t>(kWarningsKept) + 500);
    // The result is kWarningsKept individual warnings followed by one summary under the service
    // that counts the 500 beyond them.
    ASSERT_EQ(got.Warnings.size(), kWarningsKept + 1);
    EXPECT_EQ(got.Warnings.back(), (Warning{"42", "另有 500 个被跳过的节点，警告从略"}));
  }
}

TEST(Normalize, HostPortAndServerName) {
  struct Case {
    std::string base;
    const char* patch;
    const char* drop;
    const char* host;
    std::int64_t port;
    const char* sni;
  };
  // Where a bad port drops an SS node, a TLS node carries on, and its server name defaults to the
  // host. An SS node has no server name unless one is given. The hostname's own port is used when
  // the port member is absent or unusable, as with "x" beside "h.example:+8443", where the plus
  // sign is accepted.
  const Case kCases[] = {
      // TLS ports outside the range become 443.
      {kTlsNode, R"({"port":0})", nullptr, "jp.example.net", 443, "jp.example.net"},
      {kTlsNode, "{}", "port", "jp.example.net", 443, "jp.example.net"},
      {kTlsNode, R"({"port":70000})", nullptr, "jp.example.net", 443, "jp.example.net"},
      {kTlsNode, R"({"port":"8443"})", nullptr, "jp.example.net", 8443, "jp.example.net"},
      {kTlsNode, R"({"port":65535})", nullptr, "jp.example.net", 65535, "jp.example.net"},
      // The port may be written in the host text.
      {kSsNode, R"({"hostname":"1.2.3.4:8080"})", "port", "1.2.3.4", 8080, ""},
      {kSsNode, R"({"hostname":"1.2.3.4:8080","port":443})", nullptr, "1.2.3.4:8080", 443, ""},
      {kSsNode, R"({"hostname":"[2001:db8::1]:443"})", "port", "2001:db8::1", 443, ""},
      {kSsNode, R"({"hostname":"2001:db8::1","port":443})", nullptr, "2001:db8::1", 443, ""},
      {kTlsNode, R"({"hostname":"2001:db8::1"})", "port", "2001:db8::1", 443, "2001:db8::1"},
      {kTlsNode, R"({"hostname":"h.example:+8443","port":"x"})", nullptr, "h.example", 8443, "h.example"},
      // Server name: first of sni, sniName, servername that prints non-empty; port removed.
      {kTlsNode, R"({"sni":"sni.host:443"})", nullptr, "jp.example.net", 443, "sni.host"},
      {kTlsNode, R"({"sni":"","sniName":"b.host"})", nullptr, "jp.example.net", 443, "b.host"},
      {kTlsNode, R"({"sni":null,"sniName":null,"servername":"c.host:8443"})", nullptr, "jp.example.net",
       443, "c.host"},
      {kTlsNode, R"({"sni":"[::1]:443"})", nullptr, "jp.example.net", 443, "::1"},
      {kTlsNode, R"({"sni":"a.host:"})", nullptr, "jp.example.net", 443, "a.host"},
      {kTlsNode, R"({"sni":"a:b:c"})", nullptr, "jp.example.net", 443, "a:b:c"},
      // A blank "sni" is taken, trims to nothing, and the host stands in.
      {kTlsNode, R"({"sni":"  ","sniName":"b.host"})", nullptr, "jp.example.net", 443, "jp.example.net"},
      {kSsNode, R"({"sni":"s.host"})", nullptr, "hk.example.net", 8388, "s.host"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.patch);
    const bool tls = c.base == kTlsNode;
    Normalized got = one(node(c.base, c.patch, c.drop), tls ? "tls" : "ss");
    ASSERT_EQ(got.Nodes.size(), 1u);
    EXPECT_TRUE(got.Warnings.empty());
    EXPECT_EQ(got.Nodes[0].Host, c.host);
    EXPECT_EQ(got.Nodes[0].Port, c.port);
    EXPECT_EQ(got.Nodes[0].SNI, c.sni);
  }
}

// The client lower-cases the ASCII letters of a cipher name; a TLS node's cipher is never
// written, so any value passes.
TEST(Normalize, CiphersTheClientKnowsAreKeptAsWritten) {
  struct Case { const char* plan; const char* encryption; const char* want; };
  // Leading and trailing spaces are removed, but the letters keep their case, as "
  // Chacha20-IETF-Poly1305 " shows. An ssr plan accepts "none".
  const Case kCases[] = {
      {"ss", "aes-256-gcm", "aes-256-gcm"},
      {"ss", "AES-256-GCM", "AES-256-GCM"},
      {"ss", " Chacha20-IETF-Poly1305 ", "Chacha20-IETF-Poly1305"},
      {"ss", "2022-blake3-chacha20-poly1305", "2022-blake3-chacha20-poly1305"},
      {"ssr", "none", "none"},
      {"tls", "rc5", "rc5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encryption);
    const std::string base = std::string_view(c.plan) == "tls" ? kTlsNode : kSsNode;
    const std::string patch = std::string(R"({"encryption":")") + c.encryption + "\"}";
    Normalized got = one(node(base, patch.c_str()), c.plan);
    ASSERT_EQ(got.Nodes.size(), 1u);
    EXPECT_EQ(got.Nodes[0].Cipher, c.want);
    EXPECT_TRUE(got.Warnings.empty());
  }
}

TEST(Normalize, TlsNodeMayLackACipher) {
  Normalized got = one(node(kTlsNode), "tls");
  ASSERT_EQ(got.Nodes.size(), 1u);
  EXPECT_EQ(got.Nodes[0].Cipher, "");
  EXPECT_EQ(got.Nodes[0].Type, "tls");
}

// There are seven items: three valid nodes, two non-objects skipped silently, and two bad objects
// that are warned. That gives 3 + 4 = 7 and only two warnings.
TEST(Normalize, NodesPlusSkippedIsTheRawLength) {
  Json raw = parse(std::string("[") + kSsNode + R"(, 1, {"hostname":""}, )" + kSsNode +
                   R"(, {"enable":"no"}, "x", )" + kSsNode + "]");
  Normalized got = Normalize(raw.Items(), "ss", plan("ss"));
  EXPECT_EQ(got.Nodes.size(), 3u);
  EXPECT_EQ(got.Skipped, 4);
  EXPECT_EQ(got.Warnings.size(), 2u);
}

TEST(Normalize, ConsumingTheListGivesTheSameResult) {
  Json raw = parse(std::string("[") + kSsNode + R"(, 1, {"hostname":""}, )" + kSsNode + "]");
  Normalized kept = Normalize(raw.Items(), "ss", plan("ss"));
  Json::Array list = raw.Items();
  // The moved-in list must be empty afterwards, and the equal result shows that moving changes
  // nothing else.
  EXPECT_EQ(Normalize(std::move(list), "ss", plan("ss")), kept);
  EXPECT_TRUE(list.empty());
  list = raw.Items();
  // With an ssr plan under mode skip, all four items are skipped even from a moved list, and the
  // list is still emptied.
  EXPECT_EQ(Normalize(std::move(list), "skip", plan("ssr")).Skipped, 4);
  EXPECT_TRUE(list.empty());
}

// A node answer is read as a JsonList (objects kept, everything else only counted). It must
// normalise exactly as the whole list does, hostile shapes and odd values included; a number
// out of range or a lone surrogate costs at most its own node.
TEST(Normalize, ListAsAnswersAreReadGivesTheSameResult) {
  const std::string ss = kSsNode, tls = kTlsNode;
  struct Case {
    const char* name;
    std::string list;
    const char* type;
    std::size_t nodes;
  };
  // Each row compares the JsonList path with the parsed whole list. 1e400 overflows a double: it
  // costs the SS node with a port warning, while the TLS node survives. A category of 301 digits
  // and a lone-surrogate alias still leave their node in.
  const Case kCases[] = {
      {"numbers", "[0,0,0,0]", "shadowsocks", 0},
      {"empty objects", "[{},{},{}]", "shadowsocks", 0},
      {"empty lists and strings", R"([[],[],"",""])", "shadowsocks", 0},
      {"mixed", "[1, {}, " + ss + ", [{\"a\":1}], null, " + ss + ", {}]", "shadowsocks", 2},
      {"ss port 1e400", "[" + ss.substr(0, ss.size() - 1) + R"(,"port":1e400}, )" + ss + "]",
       "shadowsocks", 1},
      {"tls port 1e400", "[" + tls.substr(0, tls.size() - 1) + R"(,"port":1e400}])", "h2", 1},
      {"huge category", "[" + ss.substr(0, ss.size() - 1) + R"(,"category":1)" +
                            std::string(300, '0') + "}]",
       "shadowsocks", 1},
      {"lone surrogate alias", "[" + ss.substr(0, ss.size() - 1) + R"(,"alias":"\ud800HK"}])",
       "shadowsocks", 1},
      {"skipped plan", "[0, {}, " + ss + "]", "ssr", 0},
      // The list keeps objects as text and reads their members again when normalising.
      {"repeated names", "[" + ss.substr(0, ss.size() - 1) +
                             R"(,"password":"","hostname":"b.example.net","password":"p2"}, )" +
                             ss.substr(0, ss.size() - 1) + R"(,"enable":true,"enable":0}])",
       "shadowsocks", 1},
      {"escaped names and values",
       "[" + ss.substr(0, ss.size() - 1) +
           R"(,"p\u0061ssword":"\"x\"\\\/","\u0061lias":" \u00e9\t","s\u006ei":"a:1"}])",
       "h2", 1},
      {"line feeds and tabs", "[\n\t" + ss.substr(0, ss.size() - 1) +
                                  ",\n\t\"port\" :\n 8388 ,\r\n\"category\": \t2\n}\n]",
       "shadowsocks", 1},
      {"lists and objects as values",
       "[" + ss.substr(0, ss.size() - 1) + R"(,"alias":["a]",{"b":"}"}],"group":{"g":[1,2]}}, )" +
           ss.substr(0, ss.size() - 1) + R"(,"port":{"p":"{"},"sni":[]}])",
       "shadowsocks", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const char* ssr = std::string_view(c.type) == "ssr" ? "skip" : "ss";
    const Normalized whole = Normalize(parse(c.list).Items(), ssr, plan(c.type));
    base::Result<std::optional<base::JsonList>> list = base::ParseListAnswer(c.list, "nodes");
    ASSERT_TRUE(list && *list);
    const Normalized got = Normalize(std::move(**list), ssr, plan(c.type));
    EXPECT_EQ(got, whole);
    // In the repeated-names row, the count of 1 holds when the last of a repeated member counts.
    // The first object ends with password "p2" and is kept, and the second ends with enable 0 and
    // is dropped.
    EXPECT_EQ(got.Nodes.size(), c.nodes);
    // Each item is either a node or skipped, so the two add up to the parsed list's length.
    EXPECT_EQ(got.Nodes.size() + static_cast<std::size_t>(got.Skipped), parse(c.list).Items().size());
  }
  base::Result<std::optional<base::JsonList>> list =
      base::ParseListAnswer("[" + ss.substr(0, ss.size() - 1) +
                                R"(,"port":1e400,"alias":"\ud800"}, {}])",
                            "nodes");
  const Normalized got = Normalize(std::move(**list), "ss", plan("shadowsocks"));
  // The lone surrogate alias is read as U+FFFD, which becomes the warning scope, and the
  // overflowing port is quoted as written. The empty object falls back to the service.
  EXPECT_EQ(got.Warnings, (std::vector<Warning>{{"\uFFFD", "端口非法: 1e400"}, {"42", "hostname 为空"}}));
}

TEST(SplitHostPort, Table) {
  struct Case { const char* host; std::int64_t port; HostPort want; };
  // The host's own port is taken only when the given port is not positive: 0 and -5 split here,
  // while 443 leaves the text whole. There must be one colon, or a bracketed address before it,
  // and a whole number after. A sign is allowed, so "-80" comes back for the later range check to
  // refuse.
  const Case kCases[] = {
      {"", 443, {"", 443}},
      {"   ", 0, {"", 0}},
      {" a.example ", 0, {"a.example", 0}},
      {"a.example:80", 443, {"a.example:80", 443}},
      {"a.example:80", 0, {"a.example", 80}},
      {"a.example:80", -5, {"a.example", 80}},
      {"a.example:-80", 0, {"a.example", -80}},
      {"a.example:http", 0, {"a.example:http", 0}},
      {"a.example:", 0, {"a.example:", 0}},
      {"[::1]:443", 0, {"::1", 443}},
      {"[::1]", 0, {"[::1]", 0}},
      {"::1", 0, {"::1", 0}},
      {"[a:80", 0, {"[a", 80}},  // not an address, but one colon and a number
      {"a:99999999999999999999", 0, {"a:99999999999999999999", 0}},  // no port: too long
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(splitHostPort(c.host, c.port), c.want);
  }
}

TEST(StripPort, Table) {
  struct Case { const char* in; const char* want; };
  // The input is trimmed, whatever follows a single colon is removed whether numeric or not, and
  // brackets are dropped only when a port follows them. "::1" and "[::1]" stay as they are, and
  // "a]:443" keeps its bracket.
  const Case kCases[] = {
      {"", ""},           {"  ", ""},              {" a.host ", "a.host"},
      {"a.host:443", "a.host"}, {"a.host:x", "a.host"}, {"[::1]:8443", "::1"},
      {"::1", "::1"},     {"[::1]", "[::1]"},      {"a]:443", "a]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(stripPort(c.in), c.want);
  }
}

// An "ss" node of a service, at a host, with a unique id when given.
Node ssNode(std::string service, std::string host, std::string uid = "") {
  Node n = testing::SsNode("", std::move(host));
  n.ServiceID = std::move(service);
  n.UniqueID = std::move(uid);
  return n;
}

// Without a unique id, the Key comes from the connection fields and not the service, and hosts
// compare with case. ("2","a") repeats ("1","a") and is dropped, while "b" and "B" both stay.
TEST(Dedupe, FirstOccurrenceWinsInInputOrder) {
  // Without a unique id the service is not part of the identity.
  Deduped got = Dedupe({ssNode("1", "a"), ssNode("1", "b"), ssNode("2", "a"), ssNode("2", "c"),
                        ssNode("2", "B")});
  EXPECT_EQ(got.Dropped, 1);
  EXPECT_EQ(got.Nodes, (std::vector<Node>{ssNode("1", "a"), ssNode("1", "b"), ssNode("2", "c"),
                                          ssNode("2", "B")}));
}

TEST(Dedupe, ManyNodesWithRepeats) {
  std::vector<Node> in, want;
  for (int i = 0; i < 3000; ++i) {
    // Hosts cycle every 1000 and unique ids every 1500, and every seventh node has no id, so
    // repeats occur in both Key forms. want keeps each first Key in input order.
    in.push_back(ssNode("1", "h" + std::to_string(i % 1000), i % 7 == 0 ? "" : "u" + std::to_string(i % 1500)));
  }
  std::unordered_set<std::string> seen;
  for (const Node& n : in) {
    if (seen.insert(n.Key()).second) want.push_back(n);
  }
  Deduped got = Dedupe(in);
  EXPECT_EQ(got.Nodes, want);
  EXPECT_EQ(got.Dropped, static_cast<std::int64_t>(in.size() - want.size()));
}

// Lists read one after the other: repeats go from the list they stand in, wherever the first
// of them is, and a list left empty goes.
TEST(Dedupe, OverListsAsOverTheirJoin) {
  std::vector<Node> in;
  for (int i = 0; i < 3000; ++i) {
    in.push_back(ssNode("1", "h" + std::to_string(i % 1000),
                        i % 7 == 0 ? "" : "u" + std::to_string(i % 1500)));
  }
  const Deduped whole = Dedupe(in);
  // Cuts of the input into lists: one list, even parts, an empty one between, a last one
  // made only of repeats.
  const std::vector<std::vector<std::size_t>> cuts = {
      {3000}, {1000, 1000, 1000}, {1, 0, 2999}, {2000, 999, 1}};
  for (const std::vector<std::size_t>& sizes : cuts) {
    model::NodeLists lists;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      lists.Add(std::vector<Node>(in.begin() + at, in.begin() + at + n));
      at += n;
    }
    // Dedupe on NodeLists edits the lists in place and returns the dropped count. The result must
    // match the flat Dedupe node for node, leave no empty list, and still Join to the same vector.
    EXPECT_EQ(Dedupe(lists), whole.Dropped);
    EXPECT_EQ(lists.size(), whole.Nodes.size());
    EXPECT_TRUE(std::equal(lists.begin(), lists.end(), whole.Nodes.begin(), whole.Nodes.end()));
    for (const std::vector<Node>& l : lists.Lists()) EXPECT_FALSE(l.empty());
    EXPECT_EQ(std::move(lists).Join(), whole.Nodes);
  }
  // An empty NodeLists drops nothing and stays empty, with begin equal to end.
  model::NodeLists none;
  EXPECT_EQ(Dedupe(none), 0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

// With a unique id the Key is service plus id, so "u1" in services 1 and 2 is kept twice.
// ("1","z","u1") repeats the first despite its other host.
TEST(Dedupe, UniqueIdsDifferByService) {
  Deduped got = Dedupe({ssNode("1", "a", "u1"), ssNode("2", "a", "u1"), ssNode("1", "z", "u1")});
  EXPECT_EQ(got.Dropped, 1);
  EXPECT_EQ(got.Nodes, (std::vector<Node>{ssNode("1", "a", "u1"), ssNode("2", "a", "u1")}));
  EXPECT_EQ(Dedupe({}).Nodes.size(), 0u);
}

TEST(Dedupe, TwoSubscriptionsListingTheSameServer) {
  // Without uniqueid, the two subscriptions' copies of one server share a Key, so only the first,
  // from service "42", is kept. Once both carry "u1", their Keys differ by service and both stay.
  Subscription a = plan("ss"), b = plan("ss");
  b.ServiceID = "43";
  Json raw = parse(std::string("[") + kSsNode + "]");
  std::vector<Node> all = Normalize(raw.Items(), "ss", a).Nodes;
  for (Node& n : Normalize(raw.Items(), "ss", b).Nodes) all.push_back(std::move(n));
  Deduped got = Dedupe(all);
  ASSERT_EQ(got.Nodes.size(), 1u);
  EXPECT_EQ(got.Nodes[0].ServiceID, "42");
  EXPECT_EQ(got.Dropped, 1);

  Json withIds = parse(std::string("[") + kSsNode + "]");
  withIds.Items()[0].Set("uniqueid", Json::String("u1"));
  all = Normalize(withIds.Items(), "ss", a).Nodes;
  for (Node& n : Normalize(withIds.Items(), "ss", b).Nodes) all.push_back(std::move(n));
  EXPECT_EQ(Dedupe(all).Nodes.size(), 2u);
}

}  // namespace
}  // namespace tn::nodes
