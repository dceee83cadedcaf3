/*
 * Tests for the command-line layer: duration and boolean parsing, ParseFlags, the Usage text, and
 * ApplyFlags, which lays parsed flags over settings read from a file. ParseFlags returns a
 * ParseOutcome whose kind is Ok, Help or Bad. It also carries the parsed flags with a record of
 * which names were given, a one-line problem text, and the arguments left after options end.
 * ApplyFlags reads that record, so only options actually named change a Settings field, while
 * parse errors and help never reach it. The expected Chinese messages are compared exactly, so
 * wording changes in the parser must be made here too.
 */
#include "tnexport/flags.h"

#include <gtest/gtest.h>

namespace tn::cmd {
namespace {

using namespace std::chrono_literals;
using Kind = ParseOutcome::Kind;

// Taking the vector by value lets each test pass a braced list of string literals directly.
ParseOutcome parse(std::vector<std::string> args) { return ParseFlags(args); }

TEST(ParseDuration, AcceptsUnitSequences) {
  struct Case {
    const char* in;
    std::optional<std::chrono::nanoseconds> want;
  };
  // Accepted units are ns, us (with either micro sign), ms, s, m and h, with optional sign and
  // fractions. Only a bare 0 may omit the unit. The boundary case works out to 2562047*3600 +
  // 47*60 + 16 = 9223372036 s plus .854775807 s, exactly INT64_MAX nanoseconds, so one more
  // nanosecond must be rejected as overflow. A trailing number without a unit, as in "0s5", is
  // also rejected.
  const Case kCases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"30s", 30s},
      {"1m30s", 90s},
      {"500ms", 500ms},
      {"-5s", -5s},
      {"+5s", 5s},
      {"1.5h", 90min},
      {"300us", 300us},
      {"300\u00B5s", 300us},
      {"300\u03BCs", 300us},
      {"7ns", 7ns},
      {"1m59.9s", 119900ms},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1h1m1s1ms", 3661001ms},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds(INT64_MAX)},
      {"2562047h47m16.854775808s", std::nullopt},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"s", std::nullopt},
      {"1d", std::nullopt},
      {".s", std::nullopt},
      {"1.5.5s", std::nullopt},
      {"- 5s", std::nullopt},
      {"5 s", std::nullopt},
      {"0s5", std::nullopt},
  };
  // For accepted cases the nanosecond counts are compared, and the parser's error text is printed
  // if it unexpectedly failed.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    base::Result<std::chrono::nanoseconds> got = ParseDuration(c.in);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->count(), c.want->count());
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST(ParseBool, KnowsTheUsualSpellings) {
  // Only these exact spellings count: mixed case such as "tRUE", other words, or a leading space
  // give nullopt.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  for (const char* x : {"", "yes", "tRUE", "2", " true"}) {
    EXPECT_EQ(ParseBool(x), std::nullopt) << x;
  }
}

// One and two dashes are interchangeable, "=" and a separate argument both carry values, and "0x8"
// is read as hex 8. An empty "--client-version=" still counts as given. "rest" ends option
// parsing, so the later --allow-lan is never read. FlagWasSet is keyed by the spelling used, so
// "u" is set but "username" is not.
TEST(ParseFlags, ReadsOneAndTwoDashFormsAndRecordsWhatWasGiven) {
  ParseOutcome r =
      parse({"-headless", "--out", "a.yaml", "-concurrency=0x8", "--dns=false", "--timeout",
             "1m30s", "-u", "me", "--client-version=", "rest", "--allow-lan"});
  ASSERT_EQ(r.kind, Kind::Ok) << r.problem;
  EXPECT_TRUE(r.flags.headless);
  EXPECT_EQ(r.flags.out, "a.yaml");
  EXPECT_EQ(r.flags.concurrency, 8);
  EXPECT_FALSE(r.flags.dns);
  EXPECT_EQ(r.flags.timeout, 90s);
  EXPECT_EQ(r.flags.username, "me");
  EXPECT_EQ(r.flags.clientVer, "");
  EXPECT_FALSE(r.flags.allowLan);  // after the first non-option
  for (const char* name :
       {"headless", "out", "concurrency", "dns", "timeout", "u", "client-version"}) {
    EXPECT_TRUE(FlagWasSet(r.flags, name)) << name;
  }
  for (const char* name : {"username", "allow-lan", "mixed-port"}) {
    EXPECT_FALSE(FlagWasSet(r.flags, name)) << name;
  }
}

// A boolean only takes a value through "="; the separate "false" therefore ends the options and
// --headless after it is ignored.
TEST(ParseFlags, BoolsNeverTakeTheNextArgument) {
  ParseOutcome r = parse({"--dns", "false", "--headless"});
  ASSERT_EQ(r.kind, Kind::Ok);
  EXPECT_TRUE(r.flags.dns);
  EXPECT_FALSE(r.flags.headless);  // "false" was the first non-option

  // A value option takes the next argument even when it looks like an option.
  r = parse({"--out", "--headless"});
  ASSERT_EQ(r.kind, Kind::Ok);
  EXPECT_EQ(r.flags.out, "--headless");
  EXPECT_FALSE(r.flags.headless);
}

// A bare word, "-", an empty string and "--" all end the options, and none of them sets anything.
// "--" itself is dropped from the ignored rest, while the other terminators are kept as its first
// word.
TEST(ParseFlags, StopsAtTheEndOfOptionsAndKeepsTheIgnoredRest) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ignored;
  };
  const Case kCases[] = {
      {{"--", "--headless"}, {"--headless"}},
      {{"x", "--headless"}, {"x", "--headless"}},
      {{"-", "--headless"}, {"-", "--headless"}},
      {{"", "--headless"}, {"", "--headless"}},
      {{"--"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome r = parse(c.args);
    ASSERT_EQ(r.kind, Kind::Ok);
    EXPECT_FALSE(r.flags.headless);
    EXPECT_TRUE(r.flags.given.empty());
    EXPECT_EQ(r.ignored, c.ignored);
  }
  // Options before the first bare word still apply; everything after it, option-looking or not,
  // lands in ignored unparsed.
  ParseOutcome r = parse({"--headless", "--list", "clash.yaml", "--output-format", "inline"});
  EXPECT_TRUE(r.flags.list);
  EXPECT_EQ(r.flags.outputFmt, "");
  EXPECT_EQ(r.ignored, (std::vector<std::string>{"clash.yaml", "--output-format", "inline"}));
  EXPECT_TRUE(parse({"--headless", "--dns"}).ignored.empty());
}

// -o and --out (and -p and --password) write one field, and whichever comes last on the line wins.
TEST(ParseFlags, LaterSpellingOfOneFieldWins) {
  EXPECT_EQ(parse({"-o", "x.yaml", "--out", "y.yaml"}).flags.out, "y.yaml");
  EXPECT_EQ(parse({"--out", "y.yaml", "-o", "x.yaml"}).flags.out, "x.yaml");
  EXPECT_EQ(parse({"-p", "a", "--password=b"}).flags.password, "b");
}

// Each value is trimmed; empty or whitespace-only values add nothing, and repeats accumulate in
// order.
TEST(ParseFlags, ServiceIdsAreTrimmedAndBlanksSkipped) {
  ParseOutcome r =
      parse({"--service-id", "  a  ", "--service-id=", "--service-id", "\t", "-service-id=b"});
  ASSERT_EQ(r.kind, Kind::Ok);
  EXPECT_EQ(r.flags.serviceIDs, (std::vector<std::string>{"a", "b"}));
}

TEST(ParseFlags, HelpAndProblems) {
  // A help option anywhere makes the outcome Help, even after other options and before an unknown
  // one; "--help=1" counts as well.
  for (const char* help : {"-h", "--h", "-help", "--help", "--help=1"}) {
    EXPECT_EQ(parse({"--dns", help, "--bogus"}).kind, Kind::Help) << help;
  }
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  // Each case pins the exact problem line. "-x=1" reports only the name before "=", three dashes
  // or an empty name are malformed rather than unknown, and integers beyond 64 bits report range
  // rather than syntax.
  const Case kCases[] = {
      {{"--bogus"}, "未知选项: --bogus"},
      {{"-x=1"}, "未知选项: -x"},
      {{"---out"}, "选项格式错误: ---out"},
      {{"-=x"}, "选项格式错误: -=x"},
      {{"--out"}, "选项 --out 缺少值"},
      {{"--service-id"}, "选项 --service-id 缺少值"},
      {{"--dns=yes"}, R"(选项 --dns 的值 "yes" 无效: 只能是 true 或 false)"},
      {{"--concurrency", "four"}, R"(选项 --concurrency 的值 "four" 无效: 不是整数)"},
      {{"--mixed-port=99999999999999999999"},
       R"(选项 --mixed-port 的值 "99999999999999999999" 无效: 超出 64 位整数范围)"},
      {{"--timeout", "30"}, R"(选项 --timeout 的值 "30" 无效: 缺少单位（ns、us、ms、s、m、h）)"},
      {{"--timeout=3d"}, R"(选项 --timeout 的值 "3d" 无效: 未知单位 "d")"},
      {{"--rename", "香港"}, R"(选项 --rename 的值 "香港" 无效: 应为 正则=>替换文本)"},
      {{"--rename"}, "选项 --rename 缺少值"},
  };
  for (const Case& c : kCases) {
    ParseOutcome r = parse(c.args);
    EXPECT_EQ(r.kind, Kind::Bad) << c.want;
    EXPECT_EQ(r.problem, c.want);
  }
}

TEST(Usage, ListsEveryOptionWithItsHelpText) {
  // The config directory passed in is echoed in the --config-dir default, so Usage builds that
  // line from its argument.
  const std::string u = Usage("/home/u/.config/tnexport");
  const char* kLines[] = {
      "  --headless\n        不启动 TUI，从配置文件直接导出\n",
      "  --config-dir string\n        配置目录（默认 /home/u/.config/tnexport）\n",
      "  --settings string\n        settings.json 路径\n",
      "  --credentials string\n        credentials.json 路径\n",
      "  --username string\n        登录邮箱（TUI 预填）\n",
      "  -u string\n        登录邮箱（简写）\n",
      "  --password string\n        登录密码（不建议，TUI 预填）\n",
      "  -p string\n        登录密码（简写）\n",
      "  --out string\n        输出 YAML 路径\n",
      "  -o string\n        输出 YAML 路径（简写）\n",
      "  --base-url string\n        API 基址\n",
      "  --sub-user\n        使用 oauth/sub-user/token\n",
      "  --client-version string\n        X-Client-Version\n",
      "  --service-id string\n        只导出指定 service_id（可重复）\n",
      "  --list\n        列出账号的订阅后退出（与 --headless 同用）\n",
      "  --concurrency int\n        并发拉取订阅数（1-8）\n",
      "  --ssr-mode string\n        ssr 订阅处理：ss / skip\n",
      "  --group string\n        分组：select / auto\n",
      "  --include-direct\n        Proxy 组加入 DIRECT\n",
      "  --output-format string\n        输出格式：mrs（新版规则集）/ inline（旧版单 YAML）\n",
      "  --rule-template string\n        mrs 规则模板：default / lite\n",
      "  --ruleset-dir string\n        ruleset 目录（默认 exe 同目录或本地 TarnHaven）\n",
      "  --dns\n        写入最小 DNS 块\n",
      "  --mixed-port int\n        混合端口\n",
      "  --allow-lan\n        允许局域网连接\n",
      "  --timeout duration\n        单请求超时（如 30s）\n",
      "  --raw string\n        原始 JSON 响应保存目录\n",
      "  --include string\n        只保留名称匹配此正则（RE2）的节点",
      "  --exclude string\n        去掉名称匹配此正则（RE2）的节点",
      "  --rename RE=>TEXT\n        改名规则 '正则=>替换文本'（第一个 => 分隔，替换文本可用 "
      "\\1…\\9）",
      "  --debug-log string\n        调试日志文件（TUI）\n",
      "  --no-alt-screen\n        关闭备用屏幕\n",
      "  --no-color\n        关闭颜色\n",
      "  --version\n        打印版本\n",
  };
  // Each search starts where the previous line was found, so the lines must also appear in this
  // order. The include, exclude and rename entries have no trailing newline so more help text may
  // follow them.
  std::size_t at = 0;
  for (const char* line : kLines) {
    const std::size_t found = u.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
}

TEST(ApplyFlags, OverwritesOnlyWhatWasGivenEvenWithZeroValues) {
  // File values differ from the defaults where possible, so a case that wrongly resets or keeps
  // them is visible.
  config::Settings file = config::DefaultSettings();
  file.DNS = true;
  file.Raw = "raw";
  file.ServiceIDs = std::vector<std::string>{"x"};
  file.Exclude = "美国";
  file.Rename = {{"a", "b"}};

  struct Case {
    std::vector<std::string> args;
    std::function<void(config::Settings&)> change;
  };
  // Each case lists the fields that must change; everything else must equal the file. Timeouts
  // become whole seconds by truncation, so 500ms gives 0 and 1m59.9s gives 119, while 0 and
  // negative durations leave the file value. Options that have no Settings field, such as
  // --username, --debug-log and --no-color, change nothing.
  const Case kCases[] = {
      {{}, [](config::Settings&) {}},
      {{"--dns=false"}, [](config::Settings& s) { s.DNS = false; }},
      {{"--concurrency", "0", "--mixed-port=0"},
       [](config::Settings& s) {
         // Zero values given on the command line still overwrite, because "given" and not
         // "non-zero" decides.
         s.Concurrency = 0;
         s.MixedPort = 0;
       }},
      {{"--out="}, [](config::Settings& s) { s.Out = ""; }},
      {{"-o", ""}, [](config::Settings& s) { s.Out = ""; }},
      {{"--raw="}, [](config::Settings& s) { s.Raw = ""; }},
      {{"--timeout=500ms"}, [](config::Settings& s) { s.TimeoutSeconds = 0; }},
      {{"--timeout=0"}, [](config::Settings&) {}},
      {{"--timeout=-5s"}, [](config::Settings&) {}},
      {{"--timeout=90s"}, [](config::Settings& s) { s.TimeoutSeconds = 90; }},
      {{"--timeout=1m59.9s"}, [](config::Settings& s) { s.TimeoutSeconds = 119; }},
      {{"--service-id", " a ", "--service-id", "", "--service-id", "b"},
       [](config::Settings& s) {
         // The list replaces the file's list rather than appending, with blanks dropped and values
         // trimmed.
         s.ServiceIDs = std::vector<std::string>{"a", "b"};
       }},
      {{"--service-id", " "}, [](config::Settings&) {}},
      {{"--base-url=http://h/", "--sub-user", "--ssr-mode=skip", "--group=auto", "--include-direct",
        "--output-format=inline", "--rule-template=lite", "--ruleset-dir=rs", "--allow-lan"},
       [](config::Settings& s) {
         // Boolean options given without a value are set true.
         s.BaseURL = "http://h/";
         s.SubUser = s.IncludeDirect = s.AllowLan = true;
         s.SSRMode = "skip";
         s.Group = "auto";
         s.OutputFormat = "inline";
         s.RuleTemplate = "lite";
         s.RulesetDir = "rs";
       }},
      {{"--username=u", "--debug-log=d", "--no-color"}, [](config::Settings&) {}},
      {{"--include", "香港", "--exclude=(?i)2x"},
       [](config::Settings& s) {
         s.Include = "香港";
         s.Exclude = "(?i)2x";
         // Pattern options also record which option supplied them in RulesFrom.
         s.RulesFrom.Include = "--include";
         s.RulesFrom.Exclude = "--exclude";
       }},
      {{"--include="},
       [](config::Settings& s) {
         s.Include = "";
         s.RulesFrom.Include = "--include";
       }},
      // The first "=>" parts pattern and text; an empty value adds no pair.
      {{"--rename", "(\\d+)=>#\\1=>", "--rename", "", "--rename=^🇭🇰 =>"},
       [](config::Settings& s) {
         s.Rename = {{"(\\d+)", "#\\1=>"}, {"^🇭🇰 ", ""}};
         s.RulesFrom.Rename = "--rename";
       }},
      {{"--rename", ""},
       [](config::Settings& s) {
         // A lone empty --rename still counts as given: it clears the file's pairs and marks the
         // command line as their source.
         s.Rename.clear();
         s.RulesFrom.Rename = "--rename";
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome r = ParseFlags(c.args);
    ASSERT_EQ(r.kind, Kind::Ok) << r.problem;
    // got and want start as copies of the same file settings; the whole structs are compared after
    // both changes.
    config::Settings got = file, want = file;
    ApplyFlags(got, r.flags);
    c.change(want);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace tn::cmd
