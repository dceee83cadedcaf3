/*
 * Checks the built-in legacy rule list. LegacyRules() returns the rules from the resource text
 * base::resources::legacy_rules(), and the tests pin their count of 7440, their grammar, their
 * totals per type and target, the order and length of their sections, and the exact first and last
 * lines. splitRule is a local helper that breaks a rule at its commas for these checks. The
 * concurrency test runs first so that parallel first calls are exercised; later tests check that
 * each call returns its own copy. ParseRuleText must trim each line, skip blank lines and accept
 * any line end, giving the same list even from a messy CR LF copy of the built-in rules.
 */
#include "clash/legacy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tn::base::resources {
// The raw resource text; the tests check its format and compare its line count with LegacyRules().
std::string_view legacy_rules();
}  // namespace tn::base::resources

namespace tn::clash {
namespace {

using ::testing::ElementsAre;

// One rule split into fields; a MATCH rule fills only type and target.
struct Rule {
  std::string type, value, target;
};

// "TYPE,value,target", or "MATCH,target"; fields that are missing stay empty.
Rule splitRule(std::string_view line) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (std::size_t comma; (comma = line.find(',', start)) != std::string_view::npos;
       start = comma + 1) {
    f.emplace_back(line.substr(start, comma - start));
  }
  f.emplace_back(line.substr(start));
  if (f.size() == 2) return {f[0], "", f[1]};
  if (f.size() == 3) return {f[0], f[1], f[2]};
  return {"", "", ""};
}

// Kept first: under ctest every test runs in a process of its own, and when the binary runs
// all tests in one process this one still comes before anything else fills the list.
TEST(LegacyRules, ConcurrentFirstCallsAllGetTheWholeList) {
  // Six threads wait on the latch so that all of them call LegacyRules at the same moment. The
  // jthreads join when the inner block ends, before got is read. Every result must equal the first
  // one, which must hold 7440 rules.
  constexpr int kThreads = 6;
  std::vector<std::vector<std::string>> got(kThreads);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = LegacyRules();
      });
    }
  }
  ASSERT_EQ(got[0].size(), 7440u);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(got[i], got[0]) << "thread " << i;
}

// Overwriting, shrinking and growing the first copy must not reach later calls, which still match
// the untouched snapshot.
TEST(LegacyRules, EveryCallReturnsAnIndependentCopy) {
  std::vector<std::string> first = LegacyRules();
  const std::vector<std::string> pristine = first;
  first[0] = "changed";
  first.pop_back();
  first.emplace_back("DOMAIN,extra.example,Proxy");

  const std::vector<std::string> second = LegacyRules();
  EXPECT_EQ(second, pristine);
  EXPECT_EQ(LegacyRules(), pristine);
}

// The raw text must be ASCII with single LF line ends, no CR, no tabs, no blank lines and a final
// LF, so the number of LFs is the number of lines.
TEST(LegacyRules, ResourceTextIsPlainLfTerminatedAscii) {
  const std::string_view text = base::resources::legacy_rules();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_EQ(text.find('\t'), std::string_view::npos);
  EXPECT_EQ(text.find("\n\n"), std::string_view::npos);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // One rule per line feed: nothing was dropped or merged by the loader.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
            LegacyRules().size());
}

// Each rule is 11 to 62 characters long with no whitespace and appears once. Its type is one of
// six, its target is Proxy or DIRECT, it has a value unless it is MATCH, and the value is never
// no-resolve.
TEST(LegacyRules, EveryLineFollowsTheGrammar) {
  const std::set<std::string> kTypes = {"DOMAIN-SUFFIX", "DOMAIN", "DOMAIN-KEYWORD",
                                        "IP-CIDR",       "GEOIP",  "MATCH"};
  const std::vector<std::string> rules = LegacyRules();
  std::set<std::string> seen;
  for (const std::string& line : rules) {
    SCOPED_TRACE(line);
    EXPECT_GE(line.size(), 11u);
    EXPECT_LE(line.size(), 62u);
    EXPECT_EQ(line.find_first_of(" \t\r\n"), std::string::npos);
    EXPECT_TRUE(seen.insert(line).second) << "repeated line";
    const Rule r = splitRule(line);
    EXPECT_TRUE(kTypes.contains(r.type));
    EXPECT_TRUE(r.target == "Proxy" || r.target == "DIRECT");
    EXPECT_EQ(r.value.empty(), r.type == "MATCH");
    EXPECT_NE(r.value, "no-resolve");
  }
}

// The maps are compared whole, so any pair not listed, such as DOMAIN-KEYWORD with DIRECT, must
// not occur. The counts sum to 7440: 3792 suffix, 3584 domain, 15 keyword, 47 CIDR, one GEOIP and
// one MATCH.
TEST(LegacyRules, CompositionByTypeAndTarget) {
  const std::map<std::pair<std::string, std::string>, int> kWant = {
      {{"DOMAIN-SUFFIX", "Proxy"}, 3583}, {{"DOMAIN-SUFFIX", "DIRECT"}, 209},
      {{"DOMAIN", "Proxy"}, 3526},        {{"DOMAIN", "DIRECT"}, 58},
      {{"DOMAIN-KEYWORD", "Proxy"}, 15},  {{"IP-CIDR", "Proxy"}, 42},
      {{"IP-CIDR", "DIRECT"}, 5},         {{"GEOIP", "DIRECT"}, 1},
      {{"MATCH", "Proxy"}, 1},
  };
  std::map<std::pair<std::string, std::string>, int> got;
  for (const std::string& line : LegacyRules()) {
    const Rule r = splitRule(line);
    ++got[{r.type, r.target}];
  }
  EXPECT_EQ(got, kWant);
}

// Walks the list as consecutive runs: each line's type must be one of its run's types, and its
// target must match where the run gives one. The run lengths add up to
// 2+62+202+7+76+2+11+10+3515+3465+6+11+30+32+9 = 7440, which must be the whole list.
TEST(LegacyRules, SectionsComeInOrderWithTheirLengths) {
  struct Run {
    const char* what;
    std::size_t count;
    std::set<std::string> types;
    const char* target;
  };
  const Run kRuns[] = {
      {"samples", 2, {"DOMAIN-SUFFIX"}, nullptr},
      {"game downloads", 62, {"DOMAIN", "DOMAIN-SUFFIX"}, "DIRECT"},
      {"domestic sites", 202, {"DOMAIN-SUFFIX"}, "DIRECT"},
      {"large services", 7, {"DOMAIN-KEYWORD"}, "Proxy"},
      {"their domains", 76, {"DOMAIN-SUFFIX"}, "Proxy"},
      {"streaming keywords", 2, {"DOMAIN-KEYWORD"}, "Proxy"},
      {"streaming domains", 11, {"DOMAIN-SUFFIX"}, "Proxy"},
      {"hosts as /24", 10, {"IP-CIDR"}, "Proxy"},
      {"foreign hosts", 3515, {"DOMAIN"}, "Proxy"},
      {"foreign domains", 3465, {"DOMAIN-SUFFIX"}, "Proxy"},
      {"AI keywords", 6, {"DOMAIN-KEYWORD"}, "Proxy"},
      {"AI hosts", 11, {"DOMAIN"}, "Proxy"},
      {"AI domains", 30, {"DOMAIN-SUFFIX"}, "Proxy"},
      {"messaging ranges", 32, {"IP-CIDR"}, "Proxy"},
      {"tail", 9, {"DOMAIN-SUFFIX", "IP-CIDR", "GEOIP", "MATCH"}, nullptr},
  };
  const std::vector<std::string> rules = LegacyRules();
  std::size_t at = 0;
  for (const Run& run : kRuns) {
    SCOPED_TRACE(run.what);
    // Stops before indexing past the end when the runs claim more lines than the list has.
    ASSERT_LE(at + run.count, rules.size());
    for (std::size_t i = at; i < at + run.count; ++i) {
      const Rule r = splitRule(rules[i]);
      EXPECT_TRUE(run.types.contains(r.type)) << "line " << i + 1 << ": " << rules[i];
      if (run.target != nullptr) {
        EXPECT_EQ(r.target, run.target) << "line " << i + 1;
      }
    }
    at += run.count;
  }
  EXPECT_EQ(at, rules.size());

  // Where one type runs into the same type, the counts of the neighbours tell them apart.
  const auto countType = [&](std::size_t from, std::size_t to, std::string_view type) {
    return std::count_if(rules.begin() + from, rules.begin() + to,
                         [&](const std::string& l) { return splitRule(l).type == type; });
  };
  // Indices 2 to 63 are the 62-line run that mixes DOMAIN and DOMAIN-SUFFIX. Its 58 DOMAIN lines
  // equal the DOMAIN,DIRECT total, so no DOMAIN,DIRECT rule sits anywhere else.
  EXPECT_EQ(countType(2, 64, "DOMAIN"), 58);
  // The run of 10 IP-CIDR rules starts after 2+62+202+7+76+2+11 = 362 lines, and each of its rules
  // must be a /24 range sent to Proxy.
  for (std::size_t i = 362; i < 372; ++i) {
    EXPECT_TRUE(rules[i].ends_with("/24,Proxy")) << rules[i];
  }
}

// The first rule must be a DIRECT suffix ending in .cn and the second a fixed sample. The last
// nine must be local, the private ranges, cn, GEOIP,CN and the final MATCH,Proxy.
TEST(LegacyRules, FirstLinesAndTail) {
  const std::vector<std::string> rules = LegacyRules();
  ASSERT_EQ(rules.size(), 7440u);
  const Rule first = splitRule(rules[0]);
  EXPECT_EQ(first.type, "DOMAIN-SUFFIX");
  EXPECT_TRUE(first.value.ends_with(".cn")) << rules[0];
  EXPECT_EQ(first.target, "DIRECT");
  EXPECT_EQ(rules[1], "DOMAIN-SUFFIX,example.com,Proxy");
  EXPECT_THAT(std::vector<std::string>(rules.end() - 9, rules.end()),
              ElementsAre("DOMAIN-SUFFIX,local,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT",
                          "IP-CIDR,100.64.0.0/10,DIRECT", "IP-CIDR,127.0.0.0/8,DIRECT",
                          "IP-CIDR,172.16.0.0/12,DIRECT", "IP-CIDR,192.168.0.0/16,DIRECT",
                          "DOMAIN-SUFFIX,cn,DIRECT", "GEOIP,CN,DIRECT", "MATCH,Proxy"));
}

// Index 372 starts the 3515-line DOMAIN run and 3887 = 372 + 3515 starts the 3465-line
// DOMAIN-SUFFIX run. Neither run repeats a value, and exactly 1183 values appear in both.
TEST(LegacyRules, LongRunsShare1183Names) {
  const std::vector<std::string> rules = LegacyRules();
  ASSERT_EQ(rules.size(), 7440u);
  std::set<std::string> hosts, domains;
  for (std::size_t i = 372; i < 372 + 3515; ++i) hosts.insert(splitRule(rules[i]).value);
  for (std::size_t i = 3887; i < 3887 + 3465; ++i) domains.insert(splitRule(rules[i]).value);
  ASSERT_EQ(hosts.size(), 3515u);
  ASSERT_EQ(domains.size(), 3465u);
  std::vector<std::string> both;
  std::set_intersection(hosts.begin(), hosts.end(), domains.begin(), domains.end(),
                        std::back_inserter(both));
  EXPECT_EQ(both.size(), 1183u);
}

// Six spellings of the same three lines must give the same list. They vary by CR LF, blank and
// space-only lines, leading and trailing tabs and spaces including U+3000 and U+00A0, a missing
// final LF, and a final lone CR. A line starting with # is kept as a rule, not dropped.
TEST(ParseRuleText, LineEndsBlankLinesAndIndentationDoNotMatter) {
  const std::vector<std::string> kPlain = {"DOMAIN,a.example,Proxy", "# kept as it is",
                                           "MATCH,Proxy"};
  const struct {
    const char* name;
    std::string_view text;
  } kCases[] = {
      {"plain", "DOMAIN,a.example,Proxy\n# kept as it is\nMATCH,Proxy\n"},
      {"crlf", "DOMAIN,a.example,Proxy\r\n# kept as it is\r\nMATCH,Proxy\r\n"},
      {"blank lines", "\n\nDOMAIN,a.example,Proxy\n \n\t\n# kept as it is\n\n\nMATCH,Proxy\n\n"},
      {"indented", "  DOMAIN,a.example,Proxy\t\n\t# kept as it is  \n \u3000MATCH,Proxy\u00a0\n"},
      {"no final line feed", "DOMAIN,a.example,Proxy\n# kept as it is\nMATCH,Proxy"},
      {"lone carriage returns", "DOMAIN,a.example,Proxy\r\n\r\n# kept as it is\r\nMATCH,Proxy\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRuleText(c.text), kPlain);
  }
  // Empty text and text made only of whitespace and line ends both give no rules.
  EXPECT_TRUE(ParseRuleText("").empty());
  EXPECT_TRUE(ParseRuleText("\n \r\n\t\n").empty());
}

TEST(ParseRuleText, BuiltInTextInCrLfFormGivesTheSameList) {
  const std::vector<std::string> want = LegacyRules();
  std::string messy;
  // Each rule gets two leading spaces and is followed by a space, CR LF and an empty CR LF line.
  // Removing the last four bytes drops the final CR LF CR LF, so the last rule ends in a bare
  // space.
  for (const std::string& line : want) messy += "  " + line + " \r\n\r\n";
  messy.resize(messy.size() - 4);  // no final line end
  EXPECT_EQ(ParseRuleText(messy), want);
}

}  // namespace
}  // namespace tn::clash
