/*
 * Parses the command line into Flags through one table of options, each naming the Flags member it
 * writes; the type of that member decides how store parses the value and what Usage prints after
 * the option's name. ParseFlags stops at the first non-option, records each option in `given` as
 * it was typed, and checks cross-option rules only once the loop is done. ApplyFlags then copies
 * onto Settings the fields whose option `given` holds, so settings.json keeps every value the
 * command line did not name. ParseBool and ParseDuration turn the bool and duration values into
 * typed values.
 */
#include "tnexport/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <variant>

#include "base/lenient.h"
#include "base/strings.h"

namespace tn::cmd {
namespace {

using base::Fail;

// What an option writes into; the vector is the repeatable --service-id, the pairs the
// repeatable --rename.
using Target = std::variant<bool Flags::*, std::string Flags::*, std::int64_t Flags::*,
                            std::chrono::nanoseconds Flags::*, std::vector<std::string> Flags::*,
                            config::TextPairs Flags::*>;

// `name` has no dashes; one-letter names are the short forms, printed with a single dash.
struct Option {
  std::string_view name;
  Target target;
  std::string_view help;
};

// In the order of the usage listing.
const Option kOptions[] = {
    {"headless", &Flags::headless, "不启动 TUI，从配置文件直接导出"},
    {"check", &Flags::check,
     "按客户端的加载规则检查 Clash 配置文件，无需登录（退出码 0 通过，1 有问题，2 无法读取）"},
    {"home", &Flags::home, "--check 时客户端的主目录（客户端的 -d；默认为配置文件所在目录）"},
    {"dry-run", &Flags::dryRun, "--headless 时照常拉取、生成、检查和比较，但不写任何文件"},
    {"config-dir", &Flags::configDir, "配置目录"},
    {"settings", &Flags::settings, "settings.json 路径"},
    {"credentials", &Flags::credentials, "credentials.json 路径"},
    {"username", &Flags::username, "登录邮箱（TUI 预填）"},
    {"u", &Flags::username, "登录邮箱（简写）"},
    {"password", &Flags::password, "登录密码（不建议，TUI 预填）"},
    {"p", &Flags::password, "登录密码（简写）"},
    {"out", &Flags::out, "输出 YAML 路径"},
    {"o", &Flags::out, "输出 YAML 路径（简写）"},
    {"base-url", &Flags::baseURL, "API 基址"},
    {"sub-user", &Flags::subUser, "使用 oauth/sub-user/token"},
    {"client-version", &Flags::clientVer, "X-Client-Version"},
    {"service-id", &Flags::serviceIDs, "只导出指定 service_id（可重复）"},
    {"list", &Flags::list, "列出账号的订阅后退出（与 --headless 同用）"},
    {"concurrency", &Flags::concurrency, "并发拉取订阅数（1-8）"},
    {"ssr-mode", &Flags::ssrMode, "ssr 订阅处理：ss / skip"},
    {"group", &Flags::group, "分组：select / auto"},
    {"include-direct", &Flags::includeDir, "Proxy 组加入 DIRECT"},
    {"output-format", &Flags::outputFmt, "输出格式：mrs（新版规则集）/ inline（旧版单 YAML）"},
    {"rule-template", &Flags::ruleTpl, "mrs 规则模板：default / lite"},
    {"ruleset-dir", &Flags::rulesetDir, "ruleset 目录（默认 exe 同目录或本地 TarnHaven）"},
    {"dns", &Flags::dns, "写入最小 DNS 块"},
    {"mixed-port", &Flags::mixedPort, "混合端口"},
    {"allow-lan", &Flags::allowLan, "允许局域网连接"},
    {"timeout", &Flags::timeout, "单请求超时（如 30s）"},
    {"raw", &Flags::raw, "原始 JSON 响应保存目录"},
    {"include", &Flags::include,
     "只保留名称匹配此正则（RE2）的节点；覆盖 settings.json 的 include，空值为不过滤"},
    {"exclude", &Flags::exclude,
     "去掉名称匹配此正则（RE2）的节点；覆盖 settings.json 的 exclude，空值为不过滤"},
    {"rename", &Flags::rename,
     "改名规则 '正则=>替换文本'（第一个 => 分隔，替换文本可用 \\1…\\9），可重复，按顺序执行；"
     "覆盖 settings.json 的 rename，空值为不改名"},
    {"debug-log", &Flags::debugLog, "调试日志文件（TUI）"},
    {"no-alt-screen", &Flags::noAltScreen, "关闭备用屏幕"},
    {"no-color", &Flags::noColor, "关闭颜色"},
    {"version", &Flags::showVersion, "打印版本"},
};

// Linear scan of the table; the first entry with the exact name wins.
const Option* findOption(std::string_view name) {
  for (const Option& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// "u" gives "-u", "out" gives "--out".
std::string dashed(std::string_view name) {
  return std::string(name.size() == 1 ? "-" : "--") + std::string(name);
}

// The placeholder shown after the option in the usage text; bools show none because they never
// take a separate value.
const char* valueName(const Target& t) {
  struct {
    const char* operator()(bool Flags::*) const { return ""; }
    const char* operator()(std::string Flags::*) const { return " string"; }
    const char* operator()(std::int64_t Flags::*) const { return " int"; }
    const char* operator()(std::chrono::nanoseconds Flags::*) const { return " duration"; }
    const char* operator()(std::vector<std::string> Flags::*) const { return " string"; }
    const char* operator()(config::TextPairs Flags::*) const { return " RE=>TEXT"; }
  } visitor;
  return std::visit(visitor, t);
}

// Stores a value; returns the problem text when it does not parse.
std::optional<std::string> store(Flags& f, const Option& o, std::string_view shown,
                                 std::string_view value) {
  // The variant alternative held by the target picks the parser; at most one branch runs.
  if (auto* m = std::get_if<std::string Flags::*>(&o.target)) {
    f.*(*m) = std::string(value);
  } else if (auto* m = std::get_if<std::vector<std::string> Flags::*>(&o.target)) {
    // A value that trims to nothing adds no ID, yet the option still counts as given.
    const std::string_view id = base::TrimSpace(value);
    if (!id.empty()) (f.*(*m)).emplace_back(id);
  } else if (auto* m = std::get_if<config::TextPairs Flags::*>(&o.target)) {
    // "--rename=" adds no pair but is still recorded as given, so ApplyFlags replaces the
    // settings' rename rules with an empty list.
    if (value.empty()) return std::nullopt;  // given, and no rule
    // Split at the first "=>": "a=>b=>c" yields pattern "a" and replacement "b=>c".
    const std::size_t arrow = value.find("=>");
    if (arrow == std::string_view::npos) {
      return fmt::format("选项 {} 的值 {} 无效: 应为 正则=>替换文本", shown, base::Quote(value));
    }
    (f.*(*m)).emplace_back(std::string(value.substr(0, arrow)),
                           std::string(value.substr(arrow + 2)));
  } else if (auto* m = std::get_if<std::int64_t Flags::*>(&o.target)) {
    base::Result<std::int64_t> n = base::ParseIntLiteral(value);
    if (!n) {
      return fmt::format("选项 {} 的值 {} 无效: {}", shown, base::Quote(value), n.error().Text());
    }
    f.*(*m) = *n;
  } else if (auto* m = std::get_if<std::chrono::nanoseconds Flags::*>(&o.target)) {
    // A failed parse leaves the member unchanged and returns the message; ParseFlags then stops
    // with Bad.
    base::Result<std::chrono::nanoseconds> d = ParseDuration(value);
    if (!d) {
      return fmt::format("选项 {} 的值 {} 无效: {}", shown, base::Quote(value), d.error().Text());
    }
    f.*(*m) = *d;
  } else if (auto* m = std::get_if<bool Flags::*>(&o.target)) {
    std::optional<bool> b = ParseBool(value);
    if (!b) {
      return fmt::format("选项 {} 的值 {} 无效: 只能是 true 或 false", shown, base::Quote(value));
    }
    f.*(*m) = *b;
  }
  return std::nullopt;
}

}  // namespace

// Matches names as typed, so an alias ("o") and its long form ("out") are separate entries.
bool FlagWasSet(const Flags& f, std::string_view name) {
  return std::find(f.given.begin(), f.given.end(), name) != f.given.end();
}

// Only these twelve spellings are accepted; "yes" or "on" fail.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::nullopt;
}

// Parses a signed sequence of number-and-unit pieces and sums them: "1m30s" is 60s plus 30s. The
// magnitude is built unsigned and kept at most 2^63, so a leading '-' can reach the int64 minimum.
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  const auto invalid = [&] { return Fail("不是有效的时长（例如 30s、1m30s、500ms）"); };
  // One past the int64 maximum: the magnitude of its minimum.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero may omit the unit; "5" fails with the missing-unit message.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // Whole part.
    std::uint64_t v = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checked before multiplying so v * 10 cannot wrap the 64-bit value.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction; digits beyond what 63 bits hold are dropped.
    std::uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool full = false;
      for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
        if (full) continue;
        // Once one more digit would exceed the limit, the rest are skipped but still consumed.
        if (frac > (kLimit - 1) / 10) {
          full = true;
          continue;
        }
        const std::uint64_t y = frac * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (y > kLimit) {
          full = true;
          continue;
        }
        frac = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    // "1." and ".5" are accepted; "." alone or ".s" are not.
    if (!pre && !post) return invalid();
    // Unit.
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
    }
    // The unit runs up to the next digit or '.', so in "1.5h30m" it is "h"; an unknown letter run
    // such as "sec" fails by name.
    if (i == 0) return Fail("缺少单位（ns、us、ms、s、m、h）");
    const std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = 0;
    if (unitName == "ns") {
      unit = 1;
    } else if (unitName == "us" || unitName == "\u00B5s" || unitName == "\u03BCs") {
      unit = 1'000;
    } else if (unitName == "ms") {
      unit = 1'000'000;
    } else if (unitName == "s") {
      unit = 1'000'000'000;
    } else if (unitName == "m") {
      unit = 60'000'000'000;
    } else if (unitName == "h") {
      unit = 3'600'000'000'000;
    } else {
      return Fail(fmt::format("未知单位 {}", base::Quote(unitName)));
    }
    // Worked: "1.5h" has v 1, frac 5, scale 10; v becomes 3.6e12, plus 5 × 3.6e11 = 5.4e12 ns.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (frac > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(frac) *
                                      (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  // The sign applies to the whole sum; "-2^63 ns" maps to int64 minimum instead of negating an
  // out-of-range value.
  if (neg) {
    return std::chrono::nanoseconds(total == kLimit ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(total));
  }
  // Positive results stop at the int64 maximum, one below the limit negatives may reach.
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

// Returns Help at the first -h/--help, Bad with a message at the first problem, else the flags
// with any trailing arguments in `ignored`.
ParseOutcome ParseFlags(std::span<const std::string> args) {
  ParseOutcome r;
  const auto bad = [&](std::string problem) {
    r.kind = ParseOutcome::Kind::Bad;
    r.problem = std::move(problem);
    return r;
  };
  const auto ignoreFrom = [&](std::size_t first) {
    r.ignored.assign(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A non-option or a lone "-" ends the options; it and everything after go to `ignored`
    // unparsed.
    if (arg.size() < 2 || arg[0] != '-') {  // first non-option (or a lone "-")
      ignoreFrom(i);
      break;
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options
        ignoreFrom(i + 1);
        break;
      }
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    // Rejects "---x", "--=x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return bad(fmt::format("选项格式错误: {}", arg));
    }
    std::optional<std::string_view> value;
    // "--out=x" carries its value inline; "--out=" gives an empty value, not a missing one.
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const std::string shown = std::string(arg.substr(0, dashes)) + std::string(name);
    const Option* o = findOption(name);
    if (o == nullptr) {
      // Help is recognised only here, so it never gets a table entry and Usage prints it by hand.
      if (name == "h" || name == "help") {
        r.kind = ParseOutcome::Kind::Help;
        return r;
      }
      return bad(fmt::format("未知选项: {}", shown));
    }
    // "--dns false" sets dns to true and then stops at "false", which lands in `ignored`;
    // "--dns=false" is the way to clear it.
    if (std::holds_alternative<bool Flags::*>(o->target)) {
      // A bool option never takes the next argument as its value.
      if (auto problem = store(r.flags, *o, shown, value.value_or("true"))) return bad(*problem);
    } else {
      if (!value) {
        // The next argument is taken even when it starts with '-': "--out -x" sets out to "-x".
        if (i + 1 >= args.size()) return bad(fmt::format("选项 {} 缺少值", shown));
        value = std::string_view(args[++i]);
      }
      if (auto problem = store(r.flags, *o, shown, *value)) return bad(*problem);
    }
    // Recorded only after a successful store; a repeated option is recorded each time.
    r.flags.given.emplace_back(name);
  }
  // Checked after the loop so the relative order of the options does not matter.
  if (FlagWasSet(r.flags, "home") && !FlagWasSet(r.flags, "check")) {
    return bad("选项 --home 只能与 --check 一起使用");
  }
  // --dry-run is also let through when --check is given.
  if (r.flags.dryRun && !r.flags.headless && !FlagWasSet(r.flags, "check")) {
    return bad("选项 --dry-run 只能与 --headless 一起使用");
  }
  return r;
}

// Lists the options in table order with each help text on its own indented line; only config-dir
// gets its default appended.
std::string Usage(const std::string& defaultConfigDir) {
  std::string out = "用法: tnexport [选项]\n";
  for (const Option& o : kOptions) {
    out += fmt::format("  {}{}\n        {}", dashed(o.name), valueName(o.target), o.help);
    if (o.name == "config-dir") out += fmt::format("（默认 {}）", defaultConfigDir);
    out += "\n";
  }
  out += "  -h, --help\n        显示本帮助\n";
  return out;
}

// Overrides settings only where the command line named the option, so an unset flag's zero value
// never replaces a setting.
void ApplyFlags(config::Settings& s, const Flags& f) {
  const auto given = [&](std::string_view name) { return FlagWasSet(f, name); };
  // Both spellings are tested because `given` stores the name as typed.
  if (given("out") || given("o")) s.Out = f.out;
  if (given("base-url")) s.BaseURL = f.baseURL;
  if (given("sub-user")) s.SubUser = f.subUser;
  if (given("concurrency")) s.Concurrency = f.concurrency;
  if (given("ssr-mode")) s.SSRMode = f.ssrMode;
  if (given("group")) s.Group = f.group;
  if (given("include-direct")) s.IncludeDirect = f.includeDir;
  if (given("output-format")) s.OutputFormat = f.outputFmt;
  if (given("rule-template")) s.RuleTemplate = f.ruleTpl;
  if (given("ruleset-dir")) s.RulesetDir = f.rulesetDir;
  if (given("dns")) s.DNS = f.dns;
  if (given("mixed-port")) s.MixedPort = f.mixedPort;
  if (given("allow-lan")) s.AllowLan = f.allowLan;
  if (given("raw")) s.Raw = f.raw;
  // Truncated to whole seconds ("1m30s" gives 90, "1500ms" gives 1); zero or negative durations
  // leave the setting as it was.
  if (given("timeout") && f.timeout > std::chrono::nanoseconds::zero()) {
    s.TimeoutSeconds = std::chrono::duration_cast<std::chrono::seconds>(f.timeout).count();
  }
  // Replaces the configured list rather than adding to it; an empty list here means none were
  // given.
  if (!f.serviceIDs.empty()) s.ServiceIDs = f.serviceIDs;
  if (given("include")) {
    s.Include = f.include;
    // Records which option the include rule now comes from, alongside the rule itself.
    s.RulesFrom.Include = "--include";
  }
  if (given("exclude")) {
    s.Exclude = f.exclude;
    s.RulesFrom.Exclude = "--exclude";
  }
  if (given("rename")) {
    s.Rename = f.rename;
    s.RulesFrom.Rename = "--rename";
  }
}

}  // namespace tn::cmd
