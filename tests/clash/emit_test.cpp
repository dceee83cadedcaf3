/*
 * Checks the Clash config writer and reader against each other. Marshal turns a Config into one
 * block-style YAML document. MarshalProxies and MarshalGroups give the exact slices that Marshal
 * writes under their keys. Unmarshal must read any of this text back to an equal record. The
 * hostile strings in kHostile exercise quoting, escaping, UTF-8 repair and the YamlSizeLimit
 * bound, and PyYAML serves as a second reader. Rules given as RuleLines text must marshal exactly
 * like the same rules split by ParseRuleText, and Unmarshal's errors must name the line or the
 * kind of value expected.
 */
#include <gtest/gtest.h>

#include "../yaml/pyyaml.h"
#include "base/strings.h"
#include "clash/config.h"
#include "clash/legacy.h"

namespace tn::clash {
namespace {

// Builds a record that touches every section the writer emits: top-level scalars, a DNS block, two
// proxies of different types, a url-test and a select group, and two rules. The other tests start
// from it and overwrite fields.
Config sample() {
  Config c;
  c.MixedPort = 7890;
  c.BindAddress = "127.0.0.1";
  c.Mode = "rule";
  c.LogLevel = "info";
  c.UnifiedDelay = true;
  c.TCPConcurrent = true;
  // ProxyServerNameserver is left empty so that the expected text pins the flow form `[]` for an
  // empty list, next to block lists for the two filled ones.
  c.Dns = DNS{.Enable = true,
              .EnhancedMode = "fake-ip",
              .FakeIPRange = "198.18.0.1/16",
              .DefaultNameserver = {"223.5.5.5"},
              .Nameserver = {"https://223.5.5.5/dns-query"},
              .ProxyServerNameserver = {}};
  // The second proxy sets Username, TLS, Network, ALPN, TFO and an explicit SkipCertVerify false.
  // The expected text writes each of these, including skip-cert-verify: false, while the first
  // proxy's unset fields have no lines at all.
  c.Proxies = {
      {.Name = "🇭🇰 香港 01",
       .Type = "ss",
       .Server = "hk.example.com",
       .Port = 443,
       .Cipher = "aes-128-gcm",
       .Password = "0123",
       .UDP = true},
      {.Name = "JP",
       .Type = "http",
       .Server = "jp.example.com",
       .Port = 8443,
       .Password = "p",
       .Username = "u",
       .TLS = true,
       .Network = "h2",
       .ALPN = {"h2", "http/1.1"},
       .TFO = true,
       .SkipCertVerify = false},
  };
  c.ProxyGroups = {
      {.Name = "Auto",
       .Type = "url-test",
       .Proxies = {"🇭🇰 香港 01", "JP"},
       .URL = "http://check.example/generate_204",
       .Interval = 300,
       .Tolerance = 50},
      {.Name = "Proxy", .Type = "select", .Proxies = {"Auto", "🇭🇰 香港 01", "JP", "DIRECT"}},
  };
  c.Rules = {"DOMAIN-SUFFIX,local,DIRECT", "MATCH,Proxy"};
  return c;
}

// Pins the whole output byte for byte. Keys follow the record's order, nesting uses two spaces,
// and string lists use block form except ALPN, which is flow. The password '0123' is single-quoted
// so that it cannot read back as a number.
TEST(Marshal, WritesOneBlockDocumentWithTheRecordKeys) {
  base::Result<std::string> got = Marshal(sample());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got,
            "mixed-port: 7890\n"
            "allow-lan: false\n"
            "bind-address: '127.0.0.1'\n"
            "mode: rule\n"
            "log-level: info\n"
            "ipv6: false\n"
            "unified-delay: true\n"
            "tcp-concurrent: true\n"
            "dns:\n"
            "  enable: true\n"
            "  ipv6: false\n"
            "  enhanced-mode: fake-ip\n"
            "  fake-ip-range: 198.18.0.1/16\n"
            "  default-nameserver:\n"
            "    - '223.5.5.5'\n"
            "  nameserver:\n"
            "    - https://223.5.5.5/dns-query\n"
            "  proxy-server-nameserver: []\n"
            "proxies:\n"
            "  - name: 🇭🇰 香港 01\n"
            "    type: ss\n"
            "    server: hk.example.com\n"
            "    port: 443\n"
            "    cipher: aes-128-gcm\n"
            "    password: '0123'\n"
            "    udp: true\n"
            "  - name: JP\n"
            "    type: http\n"
            "    server: jp.example.com\n"
            "    port: 8443\n"
            "    password: p\n"
            "    username: u\n"
            "    tls: true\n"
            "    network: h2\n"
            "    alpn: [h2, http/1.1]\n"
            "    tfo: true\n"
            "    skip-cert-verify: false\n"
            "proxy-groups:\n"
            "  - name: Auto\n"
            "    type: url-test\n"
            "    proxies:\n"
            "      - 🇭🇰 香港 01\n"
            "      - JP\n"
            "    url: http://check.example/generate_204\n"
            "    interval: 300\n"
            "    tolerance: 50\n"
            "  - name: Proxy\n"
            "    type: select\n"
            "    proxies:\n"
            "      - Auto\n"
            "      - 🇭🇰 香港 01\n"
            "      - JP\n"
            "      - DIRECT\n"
            "rules:\n"
            "  - DOMAIN-SUFFIX,local,DIRECT\n"
            "  - MATCH,Proxy\n");
}

// MarshalProxies and MarshalGroups must return exactly the lines Marshal writes after their keys:
// indented list items ending in a line feed. Callers can then splice them after a key of their
// own, and the spliced text must parse back to equal proxies and groups.
TEST(Marshal, ListsAsTheValueOfATopLevelKey) {
  const Config c = sample();
  const std::string proxies = MarshalProxies(c.Proxies);
  const std::string groups = MarshalGroups(c.ProxyGroups);
  const std::string whole = *Marshal(c);
  // The same text as inside the whole document.
  EXPECT_NE(whole.find("proxies:\n" + proxies), std::string::npos);
  EXPECT_NE(whole.find("proxy-groups:\n" + groups), std::string::npos);
  EXPECT_TRUE(proxies.starts_with("  - name: ") && proxies.ends_with("\n"));

  base::Result<Config> back = Unmarshal("proxies:\n" + proxies + "proxy-groups:\n" + groups);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Proxies, c.Proxies);
  EXPECT_EQ(back->ProxyGroups, c.ProxyGroups);

  // An empty proxy list must give text that, placed after `proxies:`, still lets the next
  // top-level key parse, and the key then reads as an empty list.
  base::Result<Config> empty = Unmarshal("proxies:\n" + MarshalProxies({}) + "rules: [x]\n");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->Proxies.empty());
  EXPECT_EQ(empty->Rules, std::vector<std::string>{"x"});
}

// Names and passwords come from the service: any text must read back as itself.
// clang-format off
const std::string kHostile[] = {
    "yes", "no", "on", "y", "~", "null", "", "0123", "1e3", "0x1F", ".inf", "1:20",
    "2001-01-01", "<<", "=", "a: b", "#x", "x #y", "- x", "[x", "{x", "*x", "&x", "!x", "|",
    ">", "@x", "%x", "`x", " lead", "trail ", "a\tb", "a\nb", "a\rb", "\u0085", "\u2028",
    "\u2029", "\ufeff", "\x01", "'\"\\", "🇭🇰 香港", "😀😀", "\xff\xfe", "ok\xe4\xb8",
};
// clang-format on

// The export's check reads the text while it is written into room reserved up front: no
// value may come out longer than the limit allows, however much of it needs escapes.
TEST(Marshal, NoTextIsLongerThanItsLimit) {
  // Each hostile string is repeated 300 times and placed in six string fields of both proxies,
  // three ALPN entries, five members of each group and five rules, so the escapes multiply. The
  // output must still fit in YamlSizeLimit computed for the same record.
  for (const std::string& hostile : kHostile) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += hostile;
    SCOPED_TRACE(base::Quote(hostile));
    Config c = sample();
    for (Proxy& p : c.Proxies) {
      for (std::string* s : {&p.Name, &p.Type, &p.Server, &p.Password, &p.Cipher, &p.SNI})
        *s = many;
      p.ALPN.assign(3, many);
    }
    for (ProxyGroup& g : c.ProxyGroups) g.Proxies.assign(5, many);
    c.Rules.assign(5, many);
    EXPECT_LE(Marshal(c)->size(), YamlSizeLimit(c));
  }
}

// Rules given as a text (the built-in list, never copied into strings) come out as the same
// rules given one by one, within the same limit.
TEST(Marshal, RulesAsATextAsRulesOneByOne) {
  // Only hostile strings without a line feed are joined, so each one becomes exactly one line of
  // the rule text.
  std::string hostileLines;
  for (const std::string& h : kHostile) {
    if (h.find('\n') == std::string::npos) hostileLines += h + "\n";
  }
  // The texts are: empty, only blank or space lines, one rule with no line end, an indented rule
  // with CR LF and a blank line, the hostile lines, and the built-in legacy list.
  const std::string kTexts[] = {
      "",
      "\n \n",
      "MATCH,Proxy",
      "  DOMAIN,a.com,DIRECT \r\n\nMATCH,Proxy\n",
      hostileLines,
      std::string(LegacyRuleText()),
  };
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(base::Quote(text.substr(0, 80)));
    Config asText = sample();
    asText.Rules.clear();
    asText.RuleLines = text;
    Config oneByOne = sample();
    // The reference sets Rules from ParseRuleText of the same text. Marshal must therefore treat
    // RuleLines exactly as those rules in order, and the size bound must count RuleLines even
    // though Rules is empty.
    oneByOne.Rules = ParseRuleText(text);
    const std::string got = *Marshal(asText);
    EXPECT_EQ(got, *Marshal(oneByOne));
    EXPECT_LE(got.size(), YamlSizeLimit(asText));
  }
}

// Puts every hostile string into name, password, server and, for the http proxy, username, as well
// as into group members and rules. Unmarshal must return them unchanged apart from
// base::ToValidUtf8 repair, and PyYAML must see the same strings.
TEST(Marshal, HostileNamesAndPasswordsReadBackWithBothReaders) {
  Config c = sample();
  c.Proxies.clear();
  for (std::size_t i = 0; i < std::size(kHostile); ++i) {
    // i % 2 alternates between the ss and the http template from sample(); only the http one has
    // TLS set, so only it keeps a username.
    Proxy p = sample().Proxies[i % 2];
    p.Name = kHostile[i];
    p.Password = kHostile[i];
    p.Username = p.TLS ? kHostile[i] : "";
    // An empty server becomes x, so the empty string is exercised only in the other fields.
    p.Server = kHostile[i].empty() ? "x" : kHostile[i];
    c.Proxies.push_back(p);
  }
  c.ProxyGroups[1].Proxies.assign(std::begin(kHostile), std::end(kHostile));
  c.Rules.assign(std::begin(kHostile), std::end(kHostile));

  Config want = c;  // what must come back: invalid UTF-8 repaired, nothing else changed
  for (Proxy& p : want.Proxies) {
    for (std::string* s : {&p.Name, &p.Password, &p.Username, &p.Server})
      *s = base::ToValidUtf8(*s);
  }
  for (std::string& s : want.ProxyGroups[1].Proxies) s = base::ToValidUtf8(s);
  for (std::string& s : want.Rules) s = base::ToValidUtf8(s);

  const std::string text = *Marshal(c);
  // The written text must itself be valid UTF-8, since invalid input bytes are repaired on the way
  // out rather than copied.
  ASSERT_TRUE(base::IsValidUtf8(text));
  EXPECT_LE(text.size(), YamlSizeLimit(c));
  base::Result<Config> back = Unmarshal(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, want);

  base::Json loaded;
  // PyYAML loads the text into base::Json, and values are compared through WriteJson so that a
  // string read back as a number, boolean or null would show up as a difference.
  ASSERT_TRUE(testing::LoadWithPyYaml(text, &loaded));
  const base::Json* proxies = loaded.Find("proxies");
  const base::Json* rules = loaded.Find("rules");
  ASSERT_TRUE(proxies && proxies->IsArray() && rules && rules->IsArray());
  ASSERT_EQ(proxies->Items().size(), want.Proxies.size());
  for (std::size_t i = 0; i < want.Proxies.size(); ++i) {
    SCOPED_TRACE(base::Quote(kHostile[i]));
    const base::Json& p = proxies->Items()[i];
    // Name and password hold the same repaired string for each proxy, so one Json string serves
    // both keys; server differs only where the empty string was replaced by x.
    const base::Json str = base::Json::String(want.Proxies[i].Name);
    for (const char* key : {"name", "password", "server"}) {
      const base::Json* got = p.Find(key);
      if (std::string_view(key) == "password" && str.Text().empty()) {
        EXPECT_EQ(got, nullptr);  // an empty password leaves its key out
        continue;
      }
      ASSERT_NE(got, nullptr) << key;
      const std::string& w =
          key == std::string_view("server") ? want.Proxies[i].Server : str.Text();
      EXPECT_EQ(base::WriteJson(*got), base::WriteJson(base::Json::String(w))) << key;
    }
    // Rules hold the hostile strings in the same order as the proxies, so rule i must equal the
    // repaired name of proxy i.
    EXPECT_EQ(base::WriteJson(rules->Items()[i]), base::WriteJson(str));
    // Port must stay a number even between hostile neighbouring values.
    ASSERT_NE(p.Find("port"), nullptr);
    EXPECT_TRUE(p.Find("port")->IsNumber());
    if (want.Proxies[i].SkipCertVerify) {
      ASSERT_NE(p.Find("skip-cert-verify"), nullptr);
      EXPECT_TRUE(p.Find("skip-cert-verify")->IsBool());
      EXPECT_FALSE(p.Find("skip-cert-verify")->AsBool());
    }
  }
}

TEST(Unmarshal, ReportsWhereTheTextIsWrong) {
  struct Case {
    const char* text;
    const char* want;  // part of the error text
  };
  const Case kCases[] = {
      {"proxies:\n  - name: a\n    port: abc\n", "第 3 行"},
      {"proxies:\n  - name: a\n  port: 1\n", "line 3"},
      {"proxies: {a: 1}\n", "列表"},
      {"proxies:\n  - &p {name: a}\n  - *p\n", "别名"},
      {"mixed-port: [1]\n", "整数"},
      {"allow-lan: maybe\n", "true 或 false"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    base::Result<Config> got = Unmarshal(c.text);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find(c.want), std::string::npos) << got.error().Text();
  }
  // Unknown keys are skipped whole; an empty text is an empty record.
  base::Result<Config> got = Unmarshal("extra: {a: [1, {b: 2}]}\nmode: rule\n");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Mode, "rule");
  // An empty text must give a record equal to Config{}, with defaults in every field and no error.
  EXPECT_EQ(Unmarshal(""), Config{});
}

}  // namespace
}  // namespace tn::clash
