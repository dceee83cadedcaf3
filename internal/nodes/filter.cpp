/*
 * Turns include, exclude and rename rule text into compiled RE2 patterns and runs them over node
 * display names. Compile passes each non-empty pattern through compile, which caps its length and
 * memory, and checks each replacement with groupsOf against the pattern's groups. Apply and Count
 * test each DisplayName against include and then exclude, and pass the survivors to Rename, which
 * runs replaceAll for every rename in order.
 */
#include "nodes/filter.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "nodes/name.h"

namespace tn::nodes {
namespace {

// RE2's reason for a refused pattern, in the user's words.
std::string_view reasonOf(int code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape:
      return "转义无效";
    case re2::RE2::ErrorBadCharClass:
      return "字符类无效";
    case re2::RE2::ErrorBadCharRange:
      return "字符范围无效";
    case re2::RE2::ErrorMissingBracket:
      return "缺少 ]";
    case re2::RE2::ErrorMissingParen:
      return "缺少 )";
    case re2::RE2::ErrorUnexpectedParen:
      return "多余的 )";
    case re2::RE2::ErrorTrailingBackslash:
      return "末尾的 \\ 后缺少字符";
    case re2::RE2::ErrorRepeatArgument:
      return "重复符号前缺少内容";
    case re2::RE2::ErrorRepeatSize:
      return "重复次数无效";
    case re2::RE2::ErrorRepeatOp:
      return "重复符号无效";
    case re2::RE2::ErrorBadPerlOp:
      return "不支持的 (? 语法";
    case re2::RE2::ErrorBadUTF8:
      return "不是有效的 UTF-8";
    case re2::RE2::ErrorBadNamedCapture:
      return "命名分组无效";
    case re2::RE2::ErrorPatternTooLarge:
      return "表达式过大，超出内存上限";
    default:
      return "无法编译";
  }
}

// The length cap is checked before RE2 parses anything. A refused pattern does not throw: ok()
// turns false, error_code picks the message, and error_arg, the offending fragment, is appended
// when RE2 gives one.
base::Result<std::shared_ptr<const re2::RE2>> compile(const std::string& pattern,
                                                      std::string_view from) {
  if (pattern.size() > kMaxPatternBytes) {
    return base::Fail(
        fmt::format("{}: 表达式长 {} 字节，超过上限 {}", from, pattern.size(), kMaxPatternBytes));
  }
  re2::RE2::Options options;
  options.set_log_errors(false);  // the error goes back to the caller, not to stderr
  // A pattern whose compiled form exceeds this budget fails with ErrorPatternTooLarge instead of
  // using more memory.
  options.set_max_mem(kPatternMemory);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) {
    const std::string& detail = re->error_arg();
    if (detail.empty()) return base::Fail(fmt::format("{}: {}", from, reasonOf(re->error_code())));
    return base::Fail(fmt::format("{}: {}：{}", from, reasonOf(re->error_code()), detail));
  }
  return re;
}

// The highest group a replacement names, or the reason it cannot be used.
base::Result<int> groupsOf(std::string_view replacement, std::string_view from) {
  // Accepts only backslash followed by a digit or by a backslash, and returns the highest digit:
  // \2-\0 gives 2, and text without escapes gives 0.
  int most = 0;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] != '\\') continue;
    if (i + 1 == replacement.size()) {
      return base::Fail(fmt::format("{}: 替换文本末尾的 \\ 后缺少数字或 \\", from));
    }
    const char next = replacement[++i];
    if (next >= '0' && next <= '9') {
      most = std::max(most, next - '0');
    } else if (next != '\\') {
      return base::Fail(fmt::format("{}: 替换文本里 \\ 后只能是数字 0–9 或 \\：\\{}", from, next));
    }
  }
  return most;
}

// Length of the UTF-8 character that starts at s[i] (1 for a stray byte).
std::size_t charLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// Replaces every match of `re` in `name`, as RE2::GlobalReplace does (an empty match right
// after a match is skipped), into `out`. False, with `out` unspecified, when nothing
// matched or the result would grow past kMaxNameBytes.
bool replaceAll(const re2::RE2& re, std::string_view replacement, int groups,
                const std::string& name, std::string& out) {
  re2::StringPiece match[10];
  // Only the groups the replacement uses are filled, at most ten for \0 to \9.
  const int slots = groups + 1;
  const re2::StringPiece text(name);
  std::size_t at = 0;
  std::size_t lastEnd = std::string::npos;
  bool any = false;
  out.clear();
  while (at <= name.size()) {
    if (!re.Match(text, at, name.size(), re2::RE2::UNANCHORED, match, slots)) break;
    const auto start = static_cast<std::size_t>(match[0].data() - name.data());
    out.append(name, at, start - at);
    // An empty match where the last match ended is not replaced; one whole character is copied
    // instead, so a UTF-8 sequence is never split. With pattern a* and replacement X, "baa"
    // becomes "XbX": the empty match at 0 is replaced, the next one copies b, "aa" is replaced,
    // and the final empty match ends the loop.
    if (match[0].empty() && start == lastEnd) {
      if (at == name.size()) break;
      const std::size_t n = charLength(name, at);
      out.append(name, at, n);
      at += n;
      continue;
    }
    re.Rewrite(&out, re2::StringPiece(replacement.data(), replacement.size()), match, slots);
    if (out.size() > kMaxNameBytes) return false;
    at = start + match[0].size();
    lastEnd = at;
    any = true;
  }
  if (!any) return false;
  if (at < name.size()) out.append(name, at);
  return out.size() <= kMaxNameBytes;
}

}  // namespace

RuleCounts& RuleCounts::operator+=(const RuleCounts& o) {
  Seen += o.Seen;
  Included += o.Included;
  Kept += o.Kept;
  Renamed += o.Renamed;
  return *this;
}

// Include, exclude and renames are compiled in that order. The first failure returns at once, so
// no partly built Rules escapes. The count limit is checked before any rename compiles.
base::Result<Rules> Rules::Compile(const RuleText& text) {
  Rules r;
  if (!text.Include.empty()) {
    auto re = compile(text.Include, text.IncludeFrom);
    if (!re) return std::unexpected(re.error());
    r.include_ = std::move(*re);
  }
  if (!text.Exclude.empty()) {
    auto re = compile(text.Exclude, text.ExcludeFrom);
    if (!re) return std::unexpected(re.error());
    r.exclude_ = std::move(*re);
  }
  if (text.Rename.size() > kMaxRenames) {
    return base::Fail(fmt::format("{}: 改名规则有 {} 条，超过上限 {}", text.RenameFrom,
                                  text.Rename.size(), kMaxRenames));
  }
  for (std::size_t i = 0; i < text.Rename.size(); ++i) {
    const RenamePair& pair = text.Rename[i];
    // An empty pattern is skipped but keeps its index, so a later error names each pair by its
    // place as given.
    if (pair.Pattern.empty()) continue;
    const std::string from = fmt::format("{}[{}]", text.RenameFrom, i);
    auto re = compile(pair.Pattern, from);
    if (!re) return std::unexpected(re.error());
    if (pair.Replacement.size() > kMaxPatternBytes) {
      return base::Fail(fmt::format("{}: 替换文本长 {} 字节，超过上限 {}", from,
                                    pair.Replacement.size(), kMaxPatternBytes));
    }
    base::Result<int> groups = groupsOf(pair.Replacement, from);
    if (!groups) return std::unexpected(groups.error());
    // A pattern such as (a)(b) has two groups, so a replacement using \3 is refused here.
    if (*groups > (*re)->NumberOfCapturingGroups()) {
      return base::Fail(fmt::format("{}: 替换文本用到 \\{}，但表达式只有 {} 个分组", from, *groups,
                                    (*re)->NumberOfCapturingGroups()));
    }
    r.renames_.push_back({std::move(*re), pair.Replacement, *groups});
  }
  return r;
}

// PartialMatch finds the pattern anywhere in the name; the include rule must match and the exclude
// rule must not.
bool Rules::Keeps(std::string_view name) const {
  const re2::StringPiece text(name.data(), name.size());
  if (include_ && !re2::RE2::PartialMatch(text, *include_)) return false;
  return !(exclude_ && re2::RE2::PartialMatch(text, *exclude_));
}

// Each rename sees the previous one's output. The result is true only when the final name differs
// from the start, so renames that cancel out, or a match rewritten to itself, report no change.
bool Rules::Rename(std::string& name) const {
  bool replaced = false;
  std::string was, out;
  for (const Renamer& r : renames_) {
    if (!replaceAll(*r.re, r.replacement, r.groups, name, out)) continue;
    if (!replaced) was = name;
    replaced = true;
    name.swap(out);
  }
  return replaced && name != was;
}

RuleCounts Rules::Apply(std::vector<model::Node>& nodes) const {
  RuleCounts c;
  c.Seen = static_cast<std::int64_t>(nodes.size());
  if (Empty()) {
    c.Included = c.Kept = c.Seen;
    return c;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The rules see the display name, so a renamed node without an Alias gets one built from its
    // location and group or from its address.
    std::string name = DisplayName(nodes[i]);
    if (include_ && !re2::RE2::PartialMatch(name, *include_)) continue;
    ++c.Included;
    if (exclude_ && re2::RE2::PartialMatch(name, *exclude_)) continue;
    ++c.Kept;
    if (Rename(name)) {
      nodes[i].Alias = std::move(name);
      ++c.Renamed;
    }
    // A stable in-place compaction: kept never exceeds i, so the surviving nodes keep their order.
    if (kept != i) nodes[kept] = std::move(nodes[i]);
    ++kept;
  }
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(kept), nodes.end());
  return c;
}

// Repeats Apply's tests on copies of the names; changing one without the other makes Count
// disagree with Apply.
RuleCounts Rules::Count(const std::vector<model::Node>& nodes) const {
  RuleCounts c;
  c.Seen = static_cast<std::int64_t>(nodes.size());
  if (Empty()) {
    c.Included = c.Kept = c.Seen;
    return c;
  }
  for (const model::Node& node : nodes) {
    std::string name = DisplayName(node);
    if (include_ && !re2::RE2::PartialMatch(name, *include_)) continue;
    ++c.Included;
    if (exclude_ && re2::RE2::PartialMatch(name, *exclude_)) continue;
    ++c.Kept;
    if (Rename(name)) ++c.Renamed;
  }
  return c;
}

}  // namespace tn::nodes
