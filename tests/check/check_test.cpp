#include "check/check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "base/strings.h"
#include "check/events.h"
#include "check/scalar.h"
#include "tempdir.h"
#include "yaml/parser.h"

namespace tn::check {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// A valid configuration; each case below breaks one rule.
constexpr char kProxy[] =
    "  - {name: a, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: pw}\n";
constexpr char kGroups[] = "proxy-groups:\n  - {name: Proxy, type: select, proxies: [a, DIRECT]}\n";
constexpr char kRules[] = "rules:\n  - MATCH,Proxy\n";

std::string config(const std::string& proxies, const std::string& rest = "") {
  return "proxies:\n" + proxies + kGroups + kRules + rest;
}

// One rule-set file as the client reads it: a zstd frame of the MRS header and no rules.
std::string mrs(unsigned char behavior, const std::string& magic = std::string("MRS\x01", 4)) {
  std::string raw = magic;
  raw.push_back(static_cast<char>(behavior));
  raw.append(16, '\0');
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
  return out;
}

std::vector<std::string> lines(const Report& r) {
  std::vector<std::string> out;
  for (const Finding& f : r.Findings) out.push_back(FormatFinding(f));
  return out;
}

TEST(Check, EachLoaderRuleGivesItsLine) {
  const std::string providers =
      "rule-providers:\n"
      "  d: {type: file, behavior: domain, format: mrs, path: ./ruleset/d.mrs}\n";
  struct Case {
    std::string text;
    std::vector<std::string> want;
    std::map<std::string, std::string> files;  // written into the home folder
  };
  const Case kCases[] = {
      {config(kProxy), {}},
      // Plain scalars in string fields.
      {config("  - {name: a, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, "
              "password: 0123}\n"),
       {"第 2 行 proxies[0] \"a\"：password 的值 0123 会被客户端读成 \"83\"（请加引号）"}},
      {config("  - {name: a, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, "
              "password: 1e3}\n"),
       {"第 2 行 proxies[0] \"a\"：password 的值 1e3 会被客户端读成 \"1E+03\"（请加引号）"}},
      {config("  - {name: a, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, "
              "password: True}\n"),
       {"第 2 行 proxies[0] \"a\"：password 的值 True 是布尔值，客户端拒绝此项（请加引号）"}},
      {config("  - {name: a, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, "
              "password: 2024-01-01}\n"),
       {"第 2 行 proxies[0] \"a\"：password 的值 2024-01-01 是日期，客户端拒绝此项（请加引号）"}},
      {config("  - {name: a, type: ss, server: ~, port: 443, cipher: aes-128-gcm}\n"),
       {"第 2 行 proxies[0] \"a\"：缺少 server，客户端拒绝整个配置"}},
      {config("  - {name: a, type: ss, server: h, port: 443, cipher: aes-128-gcm, udp: yes}\n"),
       {"第 2 行 proxies[0] \"a\"：udp 的值 yes 不是布尔值，客户端拒绝此项（请写 true 或 false）"}},
      {config("  - {name: a, type: ss, server: h, port: \"0443\", cipher: aes-128-gcm}\n"),
       {"第 2 行 proxies[0] \"a\"：port 的值 \"0443\" 以 0 开头，会被当作八进制读成 291"}},
      {config("  - {name: a, type: ss, server: h, port: .inf, cipher: aes-128-gcm}\n"),
       {"第 2 行 proxies[0] \"a\"：port 的值 .inf 不是整数，客户端拒绝此项"}},
      {config("  - {name: a, type: 2024, server: h, port: 443}\n"),
       {"第 2 行 proxies[0] \"a\"：type 不是文本，客户端视为缺少 type，拒绝整个配置"}},
      // Typed top-level fields.
      {"mixed-port: \"7890\"\nallow-lan: yes\nipv6: \"false\"\n" + config(kProxy),
       {"第 1 行 mixed-port：mixed-port 需要整数，\"7890\" 会被拒绝（写数字，不加引号）",
        "第 3 行 ipv6：ipv6 需要布尔值，\"false\" 会被拒绝（写 true 或 false，不加引号）"}},
      // Names.
      {config(std::string(kProxy) + kProxy),
       {"第 3 行 proxies[1] \"a\"：代理名与第 2 行的代理重复，客户端拒绝整个配置"}},
      {config(std::string(kProxy) + "  - {name: DIRECT, type: ss, server: h, port: 1, cipher: "
                                    "none}\n"),
       {"第 3 行 proxies[1] \"DIRECT\"：代理名 \"DIRECT\" "
        "是客户端的内置策略名，客户端拒绝整个配置"}},
      {config(std::string(kProxy) + "  - {name: Proxy, type: ss, server: h, port: 1, cipher: "
                                    "none}\n"),
       {"第 3 行 proxies[1] \"Proxy\"：代理名与第 5 行的代理组同名，客户端拒绝整个配置"}},
      {"proxies:\n" + std::string(kProxy) +
           "proxy-groups:\n  - {name: P, type: select, proxies: [a]}\n"
           "  - {name: P, type: select, proxies: [direct]}\n"
           "rules:\n  - MATCH,p\n",
       {"第 5 行 proxy-groups[1] \"P\"：代理组名与第 4 行的代理组重复，客户端拒绝整个配置",
        "第 5 行 proxy-groups[1] \"P\"：成员 \"direct\" 不存在（名称区分大小写，应为 \"DIRECT\"），"
        "客户端拒绝整个配置",
        "第 7 行 rules[0]：策略 \"p\" 不存在（名称区分大小写，应为 \"P\"），客户端拒绝整个配置"}},
      {"proxies:\n" + std::string(kProxy) +
           "proxy-groups:\n  - {name: 2024, type: select, proxies: [a]}\n"
           "  - {name: E, type: select, proxies: []}\n"
           "  - {name: X, type: select, proxies: [Y]}\n  - {name: Y, type: select, proxies: [X]}\n"
           "rules:\n  - MATCH,DIRECT\n",
       {"第 4 行 proxy-groups[0]：name 不是文本，客户端视为缺少 name，拒绝整个配置",
        "第 5 行 proxy-groups[1] \"E\"：代理组没有成员（proxies 为空且没有 "
        "use），客户端拒绝整个配置",
        "第 6 行 proxy-groups[2] \"X\"：代理组循环引用：X → Y → X，客户端拒绝整个配置"}},
      // Rules.
      {config(kProxy, "  - RULE-SET,nope,DIRECT\n  - DOMAIN,x\n"),
       {"第 7 行 rules[1]：规则集 [nope] 未在 rule-providers 中定义，客户端拒绝整个配置",
        "第 7 行 rules[1]：警告：MATCH 之后的 2 条规则永远不会生效",
        "第 8 行 rules[2]：规则缺少策略：\"DOMAIN,x\"，客户端拒绝整个配置"}},
      // Rule types in any case; targets found before and not found, twice in a row each.
      {"proxies:\n" + std::string(kProxy) + kGroups +
           "rules:\n  - domain,a.com,Proxy\n  - DOMAIN,b.com,Nowhere\n  - DOMAIN,c.com,Proxy\n"
           "  - DOMAIN,d.com,Nowhere\n  - Domain-Suffixx,e.com,Proxy\n  - " +
           std::string(30, 'x') + ",f.com,Proxy\n  - MATCH,Proxy\n",
       {"第 7 行 rules[1]：策略 \"Nowhere\" 不存在，客户端拒绝整个配置",
        "第 9 行 rules[3]：策略 \"Nowhere\" 不存在，客户端拒绝整个配置",
        "第 10 行 rules[4]：未知的规则类型 \"DOMAIN-SUFFIXX\"，客户端拒绝整个配置",
        "第 11 行 rules[5]：未知的规则类型 \"" + std::string(30, 'X') + "\"，客户端拒绝整个配置"}},
      // Keys.
      {config(kProxy, "proxy-group:\n  - {name: X}\nmode: rule\nmode: global\n"),
       {"第 7 行 proxy-group：警告：未知的顶层键，客户端会忽略整段（是否应为 proxy-groups？）",
        "第 10 行：键 \"mode\" 重复（第 9 行已有），客户端拒绝整个配置"}},
      // Text from the file never reaches the terminal as a control sequence.
      {"\"x\\e[0m\": 1\n" + config(kProxy),
       {"第 1 行 \"x\\x1b[0m\"：警告：未知的顶层键，客户端会忽略它"}},
      // Proxy fields. The export writes network and alpn on http proxies, which the client
      // ignores there: no warning.
      {config("  - {name: a, type: ss, server: h, port: 70000, cipher: rot13}\n"
              "  - {name: b, type: ss, port: 1}\n"
              "  - {name: c, type: http, server: h, port: 1, network: h2, alpn: [h2]}\n"),
       {"第 2 行 proxies[0] \"a\"：端口 70000 超出 1–65535",
        "第 2 行 proxies[0] \"a\"：不支持的加密方式 \"rot13\"，客户端拒绝整个配置",
        "第 3 行 proxies[1] \"b\"：缺少 server，客户端拒绝整个配置",
        "第 3 行 proxies[1] \"b\"：缺少 cipher，客户端拒绝整个配置"}},
      // Rule-set files, resolved against the home folder.
      {"proxies:\n" + std::string(kProxy) + kGroups +
           "rules:\n  - RULE-SET,d,DIRECT\n  - MATCH,Proxy\n" + providers,
       {},
       {{"ruleset/d.mrs", mrs(0)}}},
      {config(kProxy) + providers,
       {"第 8 行 rule-providers \"d\"：找不到规则集文件 HOME/ruleset/d.mrs（./ruleset/d.mrs "
        "相对客户端主目录 HOME 解析）"}},
      {config(kProxy) + providers,
       {"第 8 行 rule-providers \"d\"：HOME/ruleset/d.mrs 的行为字节是 1（ipcidr），与 behavior: "
        "domain 不符，客户端报 invalid behavior（./ruleset/d.mrs 相对客户端主目录 HOME 解析）"},
       {{"ruleset/d.mrs", mrs(1)}}},
      {config(kProxy) + providers,
       {"第 8 行 rule-providers \"d\"：HOME/ruleset/d.mrs 不是 MRS 文件（解压后应以 4D 52 53 01 "
        "开头）（./ruleset/d.mrs 相对客户端主目录 HOME 解析）"},
       {{"ruleset/d.mrs", mrs(0, "YAML")}}},
      {config(kProxy) + providers,
       {"第 8 行 rule-providers \"d\"：HOME/ruleset/d.mrs 不是 zstd 压缩的 mrs 文件（应以 28 B5 "
        "2F FD 开头）（./ruleset/d.mrs 相对客户端主目录 HOME 解析）"},
       {{"ruleset/d.mrs", "payload: []\n"}}},
      {config(kProxy) +
           "rule-providers:\n"
           "  c: {type: file, behavior: classical, format: mrs, path: ./ruleset/d.mrs}\n"
           "  y: {type: file, behavior: domain, path: ./ruleset/d.mrs}\n"
           "  o: {type: file, behavior: domain, format: mrs, path: ../d.mrs}\n",
       {"第 8 行 rule-providers \"c\"：format: mrs 只能用于 behavior: domain 或 ipcidr，不能用于 "
        "classical，客户端拒绝整个配置",
        "第 9 行 rule-providers \"y\"：HOME/ruleset/d.mrs 是 mrs（zstd）文件，但提供者没有 format: "
        "mrs：客户端会按 YAML 读取并报 file must have a payload field（./ruleset/d.mrs "
        "相对客户端主目录 "
        "HOME 解析）",
        "第 10 行 rule-providers \"o\"：路径 ../d.mrs 在客户端主目录 HOME "
        "之外，新版客户端拒绝读取"},
       {{"ruleset/d.mrs", mrs(0)}}},
      // Aliases are resolved as the client resolves them.
      {"base: &b {type: ss, server: h, port: 443, cipher: aes-128-gcm}\n"
       "proxies:\n  - {<<: *b, name: a}\n  - {<<: *b, name: b, port: 0}\n"
       "proxy-groups:\n  - {name: P, type: select, proxies: *nope}\n",
       {"第 1 行 base：警告：未知的顶层键，客户端会忽略它",
        "第 4 行 proxies[1] \"b\"：端口 0 超出 1–65535",
        "第 6 行：别名 *nope 没有定义（或引用了自身），客户端拒绝整个配置"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    TempDir home;
    for (const auto& [name, bytes] : c.files) WriteFile(home / name, bytes);
    base::Result<Report> got = Check(c.text, {.Home = home.path()});
    ASSERT_TRUE(got) << got.error().Text();
    std::vector<std::string> want;
    for (std::string w : c.want) {
      for (std::size_t at; (at = w.find("HOME")) != std::string::npos;) {
        w.replace(at, 4, home.path().string());
      }
      want.push_back(w);
    }
    EXPECT_EQ(lines(*got), want);
  }
}

TEST(Check, TextThatIsNotYamlFails) {
  for (std::string text : {"a: [b\n", "a:\n\tb: 1\n", "a: \xff\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Check(text));
  }
}

// The text checked while another thread writes it, in pieces of odd sizes.
base::Result<Report> checkWhileWritten(const std::string& text, const Options& options = {}) {
  GrowingText growing;
  std::thread writer([&] {
    constexpr std::size_t kPieces[] = {1, 7, 4096, 70000, 333};
    for (std::size_t i = 0, at = 0; at < text.size(); ++i) {
      at = std::min(text.size(), at + kPieces[i % std::size(kPieces)]);
      growing.Publish(text.data(), at);
    }
    growing.Finish();
  });
  base::Result<Report> got = Check(growing, text.size(), options);
  writer.join();
  return got;
}

// libyaml reads the whole stream before the check gives its verdict: its fault anywhere, even
// after what the client would already refuse, makes the text no YAML, told with its line and
// column in Chinese and libyaml's own words.
TEST(Check, LibyamlsVerdictOnTheWholeStreamComesFirst) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;  // a part of the failure; empty: the text parses
    std::vector<std::string> findings = {};
  };
  const std::string ok = config(kProxy);
  const Case kCases[] = {
      {"an indented first line",
       "  mixed-port: 7890\nmode: rule\nproxies:\n" + std::string(kProxy) + "rules:\n  - MATCH,x\n",
       "第 2 行第 1 列：YAML 语法错误（libyaml: did not find expected <document start>）"},
      {"a byte-order mark that starts a later line", "\xEF\xBB\xBF" + ok + "\xEF\xBB\xBFmode: rule\n",
       "第 7 行第 2 列："},
      {"a flow mapping and more lines", "{mode: rule}\n" + ok, "第 2 行第 1 列："},
      {"a second document", ok + "---\nmode: x\n", "", {"第 7 行：客户端只读取第一个文档，其余被忽略"}},
      {"a second document that does not parse", ok + "---\n[a,\n", "第 9 行第 1 列："},
      {"no mapping, then a fault", "- a\n- b\n]\n", "第 3 行第 1 列："},
      {"an undefined alias, then a fault", "proxies: *nope\nrules: [\n", "第 3 行第 1 列："},
      {"aliases past the limit, then a fault",
       [] {
         std::string t = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
         for (char c = 'b'; c <= 'h'; ++c) {
           t += fmt::format("{}: &{} [", c, c);
           for (int i = 0; i < 10; ++i) t += fmt::format("*{}, ", static_cast<char>(c - 1));
           t += "x]\n";
         }
         return t + "z: [\n";
       }(),
       "第 10 行第 1 列："},
      {"too deep, then no fault", std::string(300000, '[') + "\n", "",
       {"第 1 行：顶层不是映射，客户端拒绝整个配置", "第 1 行：嵌套过深"}},
      // The encoding: libyaml gives only an offset for these.
      {"a byte that is not UTF-8", "a: 1\nb: 2\nc: \xff\n",
       "第 3 行第 4 列：文本编码错误（libyaml: invalid leading UTF-8 octet #FF）"},
      {"a control character", "a: 1\r\nb: é\x01\n", "第 2 行第 5 列：文本编码错误（libyaml: control characters are not allowed #01）"},
      {"a NUL", std::string("a: 1\n\n# x\0\n", 11), "第 3 行第 4 列："},
      {"UTF-16 with a lone surrogate", std::string("\xFF\xFE" "a\0:\0 \0\n\0b\0:\0 \0\x00\xD8\n\0", 20),
       "第 2 行第 5 列：文本编码错误（libyaml: expected low surrogate area #0A）"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& check : {+[](const std::string& t) { return Check(t); },
                              +[](const std::string& t) { return checkWhileWritten(t); }}) {
      base::Result<Report> got = check(c.text);
      if (c.want.empty()) {
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(lines(*got), c.findings);
      } else {
        ASSERT_FALSE(got) << ::testing::PrintToString(lines(*got));
        EXPECT_NE(got.error().Text().find(c.want), std::string::npos) << got.error().Text();
      }
    }
  }
}

// Every text a finding quotes is cut short, and of one kind of finding only so many are
// listed; the rest are counted. A long unknown key gets no guess.
TEST(Check, FindingsStayShort) {
  const std::string name(1 << 20, 'n');
  std::string rules;
  for (int i = 0; i < 250; ++i) rules += "  - DOMAIN,a" + std::to_string(i) + ".com,Nowhere\n";
  const std::string text = std::string(70, 'k') + ": 1\n? " + name + "\n: 1\nproxies:\n" +
                           "  - {name: " + name + ", type: nope}\n" + kGroups + "rules:\n" + rules;
  base::Result<Report> got = Check(text);
  ASSERT_TRUE(got) << got.error().Text();
  const std::string cut = std::string(200, 'n') + "…";
  std::vector<std::string> head = lines(*got);
  head.resize(6);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "第 1 行 " + std::string(70, 'k') + "：警告：未知的顶层键，客户端会忽略它",
                      "第 2 行 " + cut + "：警告：未知的顶层键，客户端会忽略它",
                      "第 5 行 proxies[0] \"" + cut + "\"：不支持的代理类型 \"nope\"，客户端拒绝整个配置",
                      "第 5 行 proxies[0] \"" + cut + "\"：缺少 server，客户端拒绝整个配置",
                      "第 5 行 proxies[0] \"" + cut + "\"：缺少 port，客户端拒绝整个配置",
                      "第 7 行 proxy-groups[0] \"Proxy\"：成员 \"a\" 不存在，客户端拒绝整个配置"}));
  EXPECT_EQ(got->Problems(), 3u + 250u + 1u);  // the proxy's server and port too
  EXPECT_EQ(got->MoreProblems, (std::map<std::string, std::size_t>{{"not-found", 250 + 1 - kListedFindings}}));
  EXPECT_EQ(got->Findings.size(), 5u + kListedFindings);
}

// What an anchor names is kept once, with the aliases in it as they were resolved where they
// stand; expanding it gives the node as the client's library builds it.
TEST(EventSource, AliasesGiveTheNodeTheyNamedThen) {
  const std::string text =
      "a: &c one\n"
      "b: &outer [x, &inner {k: *c}, *c, &s two]\n"
      "c: &c three\n"
      "d: [*outer, *inner, *s, *c]\n";
  EventSource src(text, SIZE_MAX);
  std::string got;
  Event ev;
  bool inD = false;
  while (src.Next(ev) && ev.Type != Ev::StreamEnd) {
    if (ev.Type == Ev::Scalar && ev.Value == "d") inD = true;
    if (!inD) continue;
    switch (ev.Type) {
      case Ev::Scalar: got += ev.Value + "@" + std::to_string(ev.Line) + " "; break;
      case Ev::SeqStart: got += "[ "; break;
      case Ev::SeqEnd: got += "] "; break;
      case Ev::MapStart: got += "{ "; break;
      case Ev::MapEnd: got += "} "; break;
      default: break;
    }
  }
  EXPECT_EQ(src.Why(), Stop::None);
  EXPECT_EQ(got, "d@4 [ [ x@2 { k@2 one@1 } one@1 two@2 ] { k@2 one@1 } two@2 three@3 ] } ");
}

// What the reader keeps is bounded by the text's size: texts copied again and again through
// aliases stop the check with a problem, not the machine.
TEST(Check, AliasesThatTakeTooMuchMemoryStopTheCheck) {
  std::string text = "a: &a \"" + std::string(1 << 20, 'x') + "\"\nb: [";
  for (int i = 0; i < 150; ++i) text += "*a, ";
  text += "x]\n";
  base::Result<Report> got = Check(text);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->Findings.size(), 3u) << ::testing::PrintToString(lines(*got));
  EXPECT_EQ(FormatFinding(got->Findings[2]),
            "第 2 行：检查此文件所需的内存超出它的大小所允许的上限（别名、锚点或引用过多），检查停止");
}

// Long texts are parsed on a thread of their own, a batch ahead of the check, and the
// export's text is checked while it is written: findings, failures and early stops must
// come out as for a short text read whole.
TEST(Check, LongTextsReadLikeShortOnes) {
  for (const auto& Check : {+[](const std::string& t) { return check::Check(t); },
                            +[](const std::string& t) { return checkWhileWritten(t); }}) {
    // The short texts that do not parse, as they are written.
    for (std::string text : {"a: [b\n", "a:\n\tb: 1\n", "a: \xff\n"}) {
      SCOPED_TRACE(text);
      EXPECT_FALSE(Check(text));
    }
    std::string proxies;
    for (int i = 0; i < 6000; ++i) {
      proxies += "  - {name: n" + std::to_string(i) +
                 ", type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: pw}\n";
    }
    ASSERT_GT(proxies.size(), std::size_t{400000});
    const std::size_t last = 6001;  // the line of the last proxy
    // A name repeated at the very end, and a reference into the first entries.
    {
      const std::string text =
          "proxies:\n" + proxies +
          "  - {name: n0, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, "
          "password: pw}\n"
          "proxy-groups:\n  - {name: Proxy, type: select, proxies: [n1, n5999, nope]}\n" +
          kRules;
      base::Result<Report> got = Check(text);
      ASSERT_TRUE(got) << got.error().Text();
      ASSERT_EQ(got->Findings.size(), 2u) << ::testing::PrintToString(lines(*got));
      EXPECT_EQ(got->Findings[0].Line, last + 1);
      EXPECT_EQ(got->Findings[1].Line, last + 3);
    }
    // Not YAML near the end: the failure names its line.
    {
      base::Result<Report> got = Check("proxies:\n" + proxies + "  - [unclosed\n" + kGroups);
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Text().find(fmt::format("第 {} 行第 ", last + 2)), std::string::npos)
          << got.error().Text();
    }
    // The client reads the first document only, but libyaml reads the stream: a long
    // second one is named, and a broken one breaks the text.
    {
      base::Result<Report> got = Check(config(kProxy) + "---\nproxies:\n" + proxies + proxies);
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(lines(*got), std::vector<std::string>{"第 7 行：客户端只读取第一个文档，其余被忽略"});
      got = Check(config(kProxy) + "---\nproxies:\n" + proxies + proxies + "  - [unclosed\n");
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Text().find("第 12010 行第 1 列"), std::string::npos) << got.error().Text();
    }
  }
}

// A long text is parsed on a thread of its own and its events handed over packed: every
// event must come out as libyaml gives it (aliases of scalars replaced by their node).
TEST(EventSource, LongTextsGiveLibyamlsEvents) {
  std::string text = "# a long text\nkeys: !!map\n";
  const std::string big(100000, 'x');  // longer than one handed-over piece
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    text += "  k" + n + ": &a" + n + " plain " + n + "\n  q" + n + ": \"nul\\0 and \\u00e9 " +
            n + "\"\n  s" + n + ": !x 'single'\n  r" + n + ": *a" + n + "\n  l" + n +
            ": &l" + n + " !!seq [1, {b: ~}]\n";
    if (i % 1000 == 7) text += "  big" + n + ": " + big + "\n  block" + n + ": |\n    one\n\n    two\n";
  }
  ASSERT_GT(text.size(), std::size_t{256 * 1024});

  struct Seen {
    Ev type;
    std::string value, tag, anchor;
    bool plain;
    std::size_t line;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> want;
  std::map<std::string, Seen> scalars;  // anchor -> the scalar it names
  yaml::Parser parser(text);
  for (;;) {
    base::Result<yaml::Event> ev = parser.Next();
    ASSERT_TRUE(ev) << ev.error().Text();
    static const std::map<yaml::EventType, Ev> kType = {
        {yaml::EventType::StreamStart, Ev::StreamStart}, {yaml::EventType::StreamEnd, Ev::StreamEnd},
        {yaml::EventType::DocumentStart, Ev::DocStart},  {yaml::EventType::DocumentEnd, Ev::DocEnd},
        {yaml::EventType::Scalar, Ev::Scalar},           {yaml::EventType::SequenceStart, Ev::SeqStart},
        {yaml::EventType::SequenceEnd, Ev::SeqEnd},      {yaml::EventType::MappingStart, Ev::MapStart},
        {yaml::EventType::MappingEnd, Ev::MapEnd}};
    if (ev->Type == yaml::EventType::Alias) {
      want.push_back(scalars.at(ev->Value));
      continue;
    }
    const Seen s{kType.at(ev->Type), ev->Value, ev->Tag, ev->Anchor,
                 ev->Style == yaml::ScalarStyle::Plain, ev->Line + 1};
    if (s.type == Ev::Scalar && !s.anchor.empty()) {
      scalars[s.anchor] = s;
      scalars[s.anchor].anchor.clear();
    }
    want.push_back(s);
    if (s.type == Ev::StreamEnd) break;
  }

  EventSource src(text, SIZE_MAX);
  std::vector<Seen> got;
  Event ev;
  while (got.size() < want.size() && src.Next(ev)) {
    got.push_back({ev.Type, ev.Value, ev.Tag, ev.Anchor, ev.Plain, ev.Line});
  }
  EXPECT_EQ(src.Why(), Stop::None);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(got[i] == want[i]) << "event " << i << " at line " << want[i].line;
  }
}

// What a check gives, as text: its failure, or its findings, counts and proxies.
std::string outcome(const base::Result<Report>& r) {
  if (!r) return "not YAML: " + r.error().Text();
  std::string out = fmt::format("{} proxies, {} rules\n", r->ProxyEntries, r->RuleEntries);
  for (const auto& [code, n] : r->MoreWarnings) out += fmt::format("{} more {}\n", n, code);
  for (const Finding& f : r->Findings) out += FormatFinding(f) + " (" + f.Code + ")\n";
  for (const ProxyInfo& p : r->Proxies) {
    out += fmt::format("{} {} {} {} {}\n", p.Name, p.Type, p.Server, p.Port, p.Credentials);
  }
  return out;
}

// A long text is parsed in two halves at once, cut at an entry of the top-level list the
// middle lies in ("proxies", "rules"). Whatever lies around the cut, the check must come out as for
// the text read whole: every case is checked with the middle moved line by line across it (a
// comment of growing length in front), as a whole text and, every few lines, while written.
TEST(Check, HalvesReadLikeTheWhole) {
  std::string many;
  for (int i = 0; i < 40; ++i) {
    many += fmt::format("  - {{name: p{}, type: ss, server: h{}, port: {}, cipher: aes-128-gcm, "
                        "password: pw}}\n",
                        i, i, 1000 + i);
  }
  const std::string block = "  - name: b\n    type: ss\n    server: h\n    port: 1\n"
                            "    cipher: aes-128-gcm\n    password: pw\n";
  const std::string tail = "proxy-groups:\n  - {name: Proxy, type: select, proxies: [p0, p39, nope]}\n"
                           "rules:\n  - MATCH,Proxy\n";
  std::string rules;
  for (int i = 0; i < 200; ++i) rules += "  - DOMAIN,a" + std::to_string(i) + ".com,DIRECT\n";
  // Each a warning of one kind: more of them than are listed, on both sides of the cut.
  std::string warned;
  for (int i = 0; i < 150; ++i) {
    warned += fmt::format("  - {{name: h{}, type: http, server: h, port: 1, network: tcp}}\n", i);
  }
  struct Case {
    const char* what;
    std::string text;
    bool cuts;  // the halves fit somewhere: the cut must be taken at least once
  };
  const Case kCases[] = {
      {"flow entries", "proxies:\n" + many + many + tail, true},
      {"block entries, comments and blank lines",
       "proxies:\n" + many + block + "\n# note\n" + block + "  # indented note\n" + block + many +
           tail,
       true},
      {"not indented", "proxies:\n" + many + "- {name: x, type: ss}\n" + many + tail, false},
      {"entries not indented",
       "proxies:\n- {name: a, type: ss, server: h, port: 1, cipher: aes-128-gcm, password: pw}\n"
       "- name: b\n  type: ss\n  alpn:\n  - h2\n- name: c\n  type: ss\n" +
           many.substr(0, 0) + "- {name: d, type: ss}\n- {name: e, type: ss}\n" + tail,
       true},
      {"block scalars",
       "proxies:\n" + many + "  - name: |\n      one\n  - name: fake\n" + block +
           "  - name: |+\n      keep\n\n\n" + block + "  - password: >-\n    x\n" + many + tail,
       true},
      {"quoted scalars over lines",
       "proxies:\n" + many + "  - name: \"one\n  - name: fake\n  - two\"\n" + block +
           "  - name: 'a\n\n  - b'\n" + many + tail,
       true},
      {"flow collections over lines",
       "proxies:\n" + many + "  - {name: f, alpn: [h2,\n  - x]}\n" + block + "  - [a,\n  - b]\n" +
           many + tail,
       true},
      {"anchors before, aliases and merges after",
       "proxies:\n  - &base {name: base, type: ss, server: h, port: 1, cipher: aes-128-gcm, "
       "password: pw}\n" +
           many + block + many + "  - *base\n  - {<<: *base, name: merged}\n" + tail,
       true},
      {"an alias to nothing after the cut", "proxies:\n" + many + many + "  - *nothing\n" + tail,
       true},
      {"warnings listed and counted across the cut", "proxies:\n" + warned + tail, true},
      {"names reserved, missing, empty or repeated after the cut",
       "proxies:\n" + many +
           "  - {name: DIRECT, type: ss}\n  - {type: ss, port: x}\n  - text\n"
           "  - {name: '', type: ss}\n  - {name: p3, type: nope}\n  - {name: p3, type: ss}\n" +
           many + tail,
       true},
      {"a key repeated after the cut",
       "proxies:\n" + many + "  - {name: r, name: s}\n" + many + tail, true},
      {"an anchor after the cut, its alias later",
       "proxies:\n" + many + many + "  - {name: a, type: ss, server: &s h, port: 1}\n" +
           "proxy-groups:\n  - {name: *s, type: select, proxies: [a]}\n",
       true},
      {"tag directive",
       "%TAG ! tag:example.com,2000:\n---\nproxies:\n" + many +
           "  - {name: t, type: ss, server: h, port: !x 1, cipher: !x aes-128-gcm, "
           "password: pw}\n" +
           many + tail,
       false},
      {"explicit end and a second document",
       "proxies:\n" + many + "...\n---\nproxies:\n" + many + tail, false},
      {"second proxies key", "proxies:\n" + many + "proxies:\n" + many + tail, false},
      {"middle in the rules, after a line of spaces",
       "proxies:\n  - {name: p0, type: ss}\nrules:\n" + std::string(many.size() * 2 / 20, ' ') +
           "\n" + rules,
       false},
      {"middle in the rules", "proxies:\n  - {name: p0, type: ss}\nrules:\n" + rules, true},
      {"middle in a list under a quoted key", "proxies:\n  - {name: p0}\n\"rules\":\n" + rules,
       false},
      {"middle in a list with an anchor", "proxies:\n  - {name: p0}\nrules: &r\n" + rules, false},
      {"middle in a list of a mapping", "proxies:\n  - {name: p0}\ndns:\n  servers:\n" + many,
       false},
      {"crlf lines",
       [&] {
         std::string t = "proxies:\n" + many + many + tail;
         std::string out;
         for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       }(),
       false},
      {"not YAML after the middle", "proxies:\n" + many + many + "  - {unclosed\n" + tail, true},
      {"not YAML before the middle", "proxies:\n  - {unclosed\n" + many + many + tail, false},
      {"no mapping, a byte not UTF-8 after the middle",
       "mix\nlog: info\n#" + std::string(many.size(), 'x') + "\nproxies:\n" + many + "  - \x87\n" +
           tail,
       false},
      {"a broken line before the middle, a byte not UTF-8 after it",
       "proxies:\n" + many + "broken\nline: 1\n" + many + "  - \xff\n" + tail, false},
      {"a broken second document after the cut", "proxies:\n" + many + many + tail + "---\n[a,\n",
       true},
      {"a broken second document, never cut",
       "proxies:\n  - {name: p0, type: ss}\nrules:\n" + many + "---\n[\n", false},
      {"a tab after the cut", "proxies:\n" + many + many + "\t- x\n" + tail, true},
  };
  Options halves;
  halves.HalvesFrom = 0;
  halves.CollectProxies = true;
  Options whole = halves;
  whole.HalvesFrom = SIZE_MAX;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    bool cut = false;
    for (std::size_t pad = 0; pad < 400; pad += 12) {
      const std::string text = "#" + std::string(pad, '.') + "\n" + c.text;
      SCOPED_TRACE(pad);
      const std::string want = outcome(Check(text, whole));
      ASSERT_EQ(outcome(Check(text, halves)), want);
      // A text read while it is written reaches libyaml in whatever pieces were written by
      // then, and libyaml checks the encoding a piece at a time: where a byte is not UTF-8,
      // which fault it meets first depends on them, read whole or in halves. (The export
      // reads only its own text that way, which always is UTF-8.)
      if (pad % 36 == 0 && base::IsValidUtf8(text)) {
        ASSERT_EQ(outcome(checkWhileWritten(text, halves)), want);
      }
      if (!cut) {
        EventSource src(text, 0);
        Event ev;
        while (src.Next(ev) && ev.Type != Ev::StreamEnd) {
        }
        cut = src.Cut() != std::string::npos;
      }
    }
    if (c.cuts) {
      EXPECT_TRUE(cut) << "never cut";
    }
  }
}

// `text`, the head and the end, written as the export writes its text: the head in pieces,
// then the mark, then the end at once.
struct Written {
  std::string head, end;
  std::size_t mark;  // npos: none
};

void write(GrowingText& growing, const Written& w, const std::string& text) {
  std::size_t at = 0;
  for (std::size_t piece : {1, 4096, 7, 333}) {
    at = std::min(w.head.size(), at + piece);
    growing.Publish(text.data(), at);
  }
  growing.Publish(text.data(), w.head.size());
  if (w.mark != std::string::npos) growing.MarkEnd(w.mark);
  growing.Publish(text.data(), text.size());
  growing.Finish();
}

// The export's rules end every inline text and are parsed while the nodes download; the
// check of the text takes them from there. Whatever comes before them, or however the
// text fails to end with them, the findings must be those of the text read whole.
TEST(Check, KnownEndReadsLikeTheWhole) {
  std::string rules = "rules:\n";
  for (int i = 0; i < 300; ++i) rules += "  - DOMAIN,a" + std::to_string(i) + ".com,DIRECT\n";
  rules += "  - DOMAIN,x.com,Nowhere\n  - MATCH,Proxy\n  - MATCH,DIRECT\n";
  std::string proxies;
  for (int i = 0; i < 30; ++i) proxies += "  - {name: p" + std::to_string(i) + ", type: ss}\n";
  const std::string head = "proxies:\n" + proxies + kGroups;
  constexpr std::size_t npos = std::string::npos;
  struct Case {
    const char* what;
    std::string end;  // known ahead
    Written written;
    bool cuts;
  };
  // The rules marked where they start, after more text.
  const auto after = [&](const std::string& more) -> Written {
    return {head + more, rules, head.size() + more.size()};
  };
  const Case kCases[] = {
      {"the end as known", rules, after(""), true},
      {"after a block scalar and a comment", rules, after("note: |\n  a\n  - b\n# c\n"), true},
      {"after the same key", rules, after(rules), true},
      // The first half does not parse: read again whole.
      {"after a quoted scalar left open", rules, after("note: \"a\n"), false},
      {"after a flow list left open", rules, after("note: [a,\n"), false},
      {"nothing marked", rules, {head, rules, npos}, false},
      {"marked a line early", rules, {head, rules, head.size() - 4}, false},
      {"marked a byte late", rules, {head, rules, head.size() + 1}, false},
      {"another last rule",
       rules,
       {head, rules.substr(0, rules.size() - 7) + "PROXY\n", head.size()},
       false},
      {"more after it", rules, {head, rules + "dns: {}\n", head.size()}, false},
      {"an end of one entry",
       "rules:\n  - MATCH,Proxy\n",
       {head, "rules:\n  - MATCH,Proxy\n", head.size()},
       false},
      {"an end that does not parse",
       rules + "  - [a\n",
       {head, rules + "  - [a\n", head.size()},
       false},
      {"an end under a quoted key",
       "\"rules\":\n  - a\n  - b\n",
       {head, "\"rules\":\n  - a\n  - b\n", head.size()},
       false},
      {"an end that is not indented",
       "rules:\n- a\n- b\n",
       {head, "rules:\n- a\n- b\n", head.size()},
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string events;
    const std::optional<KnownEnd> end = ReadKnownEnd(c.end, events);
    const std::string text = c.written.head + c.written.end;
    const std::string want = outcome(Check(text));
    if (!end) {
      // Not a list of two entries and more that parses: nothing to cut at.
      EXPECT_FALSE(c.cuts);
      continue;
    }
    Options options;
    options.End = &*end;
    // The long size hint gives the text a parsing thread of its own, as the export's has.
    const std::size_t hint = std::size_t{1} << 20;
    {
      GrowingText growing;
      std::thread writer([&] { write(growing, c.written, text); });
      EXPECT_EQ(outcome(Check(growing, hint, options)), want);
      writer.join();
    }
    GrowingText growing;
    std::thread writer([&] { write(growing, c.written, text); });
    EventSource src(growing, hint, SIZE_MAX, &*end);
    Event ev;
    while (src.Next(ev) && ev.Type != Ev::StreamEnd) {
    }
    writer.join();
    EXPECT_EQ(src.Cut() != npos, c.cuts);
  }
}

TEST(Resolve, PlainScalarsAsTheClientTypesThem) {
  struct Case {
    const char* in;
    Resolved kind;
    const char* text;  // what a string field receives
  };
  const Case kCases[] = {
      {"0123", Resolved::Int, "83"},
      {"0x1f", Resolved::Int, "31"},
      {"0o17", Resolved::Int, "15"},
      {"+12", Resolved::Int, "12"},
      {"1_000", Resolved::Int, "1000"},
      {"08", Resolved::Float, "8E+00"},
      {"1e3", Resolved::Float, "1E+03"},
      {"1.5", Resolved::Float, "1.5E+00"},
      {".5", Resolved::Float, "5E-01"},
      {".inf", Resolved::Float, "+Inf"},
      {"123", Resolved::Int, "123"},
      {"0", Resolved::Int, "0"},
      {"12a", Resolved::Str, "12a"},
      {"999999999999999999", Resolved::Int, "999999999999999999"},
      {"9223372036854775808", Resolved::Int, "9223372036854775808"},
      {"2024-01-01", Resolved::Timestamp, "2024-01-01"},
      {"2024-13-01", Resolved::Str, "2024-13-01"},
      {"yes", Resolved::Str, "yes"},
      {"TRUE", Resolved::Bool, "TRUE"},
      {"~", Resolved::Null, ""},
      {"1.2.3.4", Resolved::Str, "1.2.3.4"},
      {"1e999", Resolved::Str, "1e999"},
      {"TRUE", Resolved::Bool, "TRUE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    const Typed t = Resolve(c.in, true, "");
    EXPECT_EQ(t.Kind, c.kind);
    EXPECT_EQ(t.Kind == Resolved::Str ? std::string(c.in) : t.Text, c.text);
    EXPECT_EQ(Resolve(c.in, false, "").Kind, Resolved::Str);
  }
  EXPECT_EQ(Resolve("999999999999999999", true, "").Int, 999999999999999999);
  EXPECT_EQ(Resolve("9223372036854775808", true, "").Int, INT64_MAX);
}

}  // namespace
}  // namespace tn::check
