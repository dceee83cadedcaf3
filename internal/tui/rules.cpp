/*
 * Edits node rules as text rows: include at row 0, exclude at row 1, then one rename pair per row
 * written as pattern=>replacement, with an empty row at the end for a new pair. Each change to a
 * row's value runs recount(), which goes through text(), nodes::Rules::Compile and Count over the
 * fetched nodes, so either counts_ or problem_ describes the text as it stands. Rules() repeats
 * the parse and compile and copies the result onto given settings, and View draws the rows with
 * their counts.
 */
#include "tui/rules.h"

#include <fmt/format.h>

#include <utility>

namespace tn::tui {
namespace {

// The two fixed rows come first, so RenameRows() is the row count minus 2 and every loop over
// rename rows starts at kFirstRename.
constexpr int kInclude = 0;
constexpr int kExclude = 1;
constexpr int kFirstRename = 2;
constexpr std::string_view kArrow = "=>";

TextInput rowInput(std::string value) {
  TextInput in;
  in.Prompt = "";
  in.Width = 40;
  in.CharLimit = nodes::kMaxPatternBytes;
  in.SetValue(std::move(value));
  return in;
}

}  // namespace

config::RuleOrigins FormRuleOrigins() { return {"包含", "排除", "改名"}; }

// Works on the decimal text so that the sign stays in front: -1234567 gives "-1234567" (8 chars)
// with first = 1, and a comma goes before index 2 and index 5, where 6 and 3 digits remain, giving
// "-1,234,567".
std::string GroupDigits(std::int64_t n) {
  const std::string digits = std::to_string(n);
  const std::size_t first = digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, first);
  for (std::size_t i = first; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

RulesForm::RulesForm(const config::Settings& s, std::shared_ptr<const backend::FetchResult> fetched)
    : fetched_(std::move(fetched)) {
  rows_.push_back(rowInput(s.Include));
  rows_.push_back(rowInput(s.Exclude));
  for (const auto& [pattern, replacement] : s.Rename) {
    rows_.push_back(rowInput(pattern + std::string(kArrow) + replacement));
  }
  // Settings that already hold kMaxRenames pairs get no empty row, so no further pair can be
  // typed.
  if (RenameRows() < nodes::kMaxRenames) rows_.push_back(rowInput(""));
  rows_[kFirstRename].Placeholder = "正则=>替换文本";
  setFocus(kInclude);
  recount();
}

void RulesForm::setFocus(int i) {
  const int n = static_cast<int>(rows_.size());
  // Wraps both ways, also for negative i: with 4 rows, -1 becomes ((-1 % 4) + 4) % 4 = 3 and 4
  // becomes 0.
  focus_ = ((i % n) + n) % n;
  for (TextInput& r : rows_) r.Blur();
  rows_[static_cast<std::size_t>(focus_)].Focus();
}

RulesAction RulesForm::Update(const Key& key) {
  const std::string& k = key.Name;
  // A paste carries its text in Name, so the navigation names are checked only for real keys, and
  // pasted text such as "enter" is inserted.
  if (!key.Paste) {
    if (k == "tab" || k == "down") {
      setFocus(focus_ + 1);
      return RulesAction::None;
    }
    if (k == "shift+tab" || k == "up") {
      setFocus(focus_ - 1);
      return RulesAction::None;
    }
    if (k == "esc") return RulesAction::Back;
    if (k == "enter") return RulesAction::Apply;
  }
  TextInput& row = rows_[static_cast<std::size_t>(focus_)];
  const std::string was = row.Value();
  // Keys the row did not take and pure cursor moves leave the counts and ErrText as they were.
  if (!row.Update(key) || row.Value() == was) return RulesAction::None;
  if (!rows_.back().Value().empty() && RenameRows() < nodes::kMaxRenames) {
    rows_.push_back(rowInput(""));
  }
  ErrText.clear();
  recount();
  return RulesAction::None;
}

// Empty rename rows are skipped. A value is split at its first "=>", so "a=>b=>c" gives the
// pattern "a" and the replacement "b=>c". The index in the error counts the pairs already read,
// not rows.
base::Result<nodes::RuleText> RulesForm::text() const {
  const config::RuleOrigins from = FormRuleOrigins();
  nodes::RuleText t{.Include = rows_[kInclude].Value(),
                    .Exclude = rows_[kExclude].Value(),
                    .Rename = {},
                    .IncludeFrom = from.Include,
                    .ExcludeFrom = from.Exclude,
                    .RenameFrom = from.Rename};
  for (std::size_t i = kFirstRename; i < rows_.size(); ++i) {
    const std::string& v = rows_[i].Value();
    if (v.empty()) continue;
    const std::size_t arrow = v.find(kArrow);
    if (arrow == std::string::npos) {
      return base::Fail(fmt::format("{}[{}]: 应为 正则=>替换文本", from.Rename, t.Rename.size()));
    }
    t.Rename.push_back({v.substr(0, arrow), v.substr(arrow + kArrow.size())});
  }
  return t;
}

// Both results are cleared first, so afterwards only one holds: the parse or compile error, or the
// counts.
void RulesForm::recount() {
  counts_.reset();
  problem_.clear();
  base::Result<nodes::RuleText> t = text();
  if (!t) {
    problem_ = t.error().Text();
    return;
  }
  base::Result<nodes::Rules> rules = nodes::Rules::Compile(*t);
  if (!rules) {
    problem_ = rules.error().Text();
    return;
  }
  counts_ = rules->Count(fetched_ ? fetched_->Nodes : std::vector<model::Node>{});
}

// Parses and compiles again instead of relying on counts_, so the caller receives the error value
// itself; on success the rename list of the base settings is replaced whole.
base::Result<config::Settings> RulesForm::Rules(const config::Settings& base) const {
  base::Result<nodes::RuleText> t = text();
  if (!t) return std::unexpected(t.error());
  if (base::Result<nodes::Rules> r = nodes::Rules::Compile(*t); !r) {
    return std::unexpected(r.error());
  }
  config::Settings s = base;
  s.Include = t->Include;
  s.Exclude = t->Exclude;
  s.Rename.clear();
  for (nodes::RenamePair& p : t->Rename) {
    s.Rename.emplace_back(std::move(p.Pattern), std::move(p.Replacement));
  }
  s.RulesFrom = FormRuleOrigins();
  return s;
}

std::vector<Line> RulesForm::View(int /*width*/, int /*height*/) const {
  std::vector<Line> out;
  out.push_back(Line{Span{"节点规则", Style::Title},
                     Span{"  按节点名称匹配的 RE2 正则，空为不启用", Style::Dim}});
  out.emplace_back();
  const auto row = [&](int i, std::string_view label, std::string count) {
    const bool focused = focus_ == i;
    Line line{Span{focused ? "> " : "  "},
              Span{std::string(label), focused ? Style::Focus : Style::Dim}, Span{"  "}};
    for (Span& s : rows_[static_cast<std::size_t>(i)].View()) line.push_back(std::move(s));
    if (!count.empty()) line.push_back(Span{"  " + count, Style::Dim});
    out.push_back(std::move(line));
  };
  // Counts sit on their rows: included of seen on include, kept on exclude, renamed on the first
  // rename row only; all stay blank while the rules do not compile.
  const std::optional<nodes::RuleCounts>& c = counts_;
  row(kInclude, "包含",
      c ? fmt::format("保留 {}/{}", GroupDigits(c->Included), GroupDigits(c->Seen)) : "");
  row(kExclude, "排除", c ? fmt::format("保留 {}", GroupDigits(c->Kept)) : "");
  for (int i = kFirstRename; i < static_cast<int>(rows_.size()); ++i) {
    row(i, "改名", i == kFirstRename && c ? fmt::format("改名 {}", GroupDigits(c->Renamed)) : "");
  }
  out.emplace_back();
  // An error from Apply wins over the problem of the current text, which wins over the summary.
  if (!ErrText.empty()) {
    out.push_back(Line{Span{ErrText, Style::Error}});
  } else if (!problem_.empty()) {
    out.push_back(Line{Span{problem_, Style::Error}});
  } else if (c) {
    out.push_back(Line{
        Span{fmt::format("共 {} 个节点：保留 {}，排除 {}，改名 {}", GroupDigits(c->Seen),
                         GroupDigits(c->Kept), GroupDigits(c->Excluded()), GroupDigits(c->Renamed)),
             Style::Dim}});
  }
  out.emplace_back();
  return out;
}

}  // namespace tn::tui
