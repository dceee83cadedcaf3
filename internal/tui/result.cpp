/*
 * Builds the result screen and the warnings screen: key handling that maps keys to actions for the
 * application model, and bodies built as Lines. WarningsInOrder fixes the order the warnings
 * screen uses, failed subscriptions first. WarningsScreen keeps Offset and the count of warnings
 * last drawn; Update moves Offset by that count and View pulls Offset back so the last page is
 * full.
 */
#include "tui/result.h"

#include <fmt/format.h>

#include <algorithm>

#include "tui/browser.h"
#include "tui/options.h"

namespace tn::tui {

DoneAction UpdateDone(const Key& key) {
  // Pasted text never triggers an action, so pasting "q" cannot quit.
  if (key.Paste) return DoneAction::None;
  if (key.Name == "q") return DoneAction::Quit;
  if (key.Name == "r") return DoneAction::Refetch;
  if (key.Name == "w") return DoneAction::Warnings;
  if (key.Name == "o") return DoneAction::Reveal;
  return DoneAction::None;
}

std::vector<Line> DoneView(const std::string& path, const model::Stats& stats,
                           const config::Settings& settings, const std::string& changes) {
  std::string format = FormatLabel(settings.OutputFormat);
  if (settings.OutputFormat != "inline") format += "（ruleset/ 同目录）";
  std::vector<Line> out;
  out.push_back(Line{Span{"✔ 导出完成", Style::Ok}});
  out.emplace_back();
  out.push_back(Line{Span{"  文件  " + CellText(path)}});
  out.push_back(Line{Span{"  格式  " + format}});
  out.push_back(Line{
      Span{fmt::format("  节点  {}（ss {} / tls {}）", stats.Kept, stats.TypeSS, stats.TypeTLS)}});
  out.push_back(Line{Span{fmt::format("  跳过  {}   去重 {}   警告 {}", stats.Skipped,
                                      stats.Duplicated, stats.Warnings.size())}});
  if (!changes.empty()) out.push_back(Line{Span{"  " + CellText(changes)}});
  if (!stats.Warnings.empty()) {
    out.emplace_back();
    out.push_back(Line{Span{"按 w 查看警告明细", Style::Dim}});
  }
  out.emplace_back();
  return out;
}

std::vector<const model::Warning*> WarningsInOrder(const backend::FetchResult& res,
                                                   std::size_t* failed) {
  const std::vector<model::Warning>& all = res.Stats.Warnings;
  std::vector<const model::Warning*> out;
  out.reserve(all.size());
  // Marks warnings already placed. With four warnings and Failures {2, 2, 7}, index 7 is out of
  // range and the repeated 2 is skipped, giving order 2, 0, 1, 3 and failed 1.
  std::vector<bool> first(all.size(), false);
  for (std::size_t i : res.Failures) {
    if (i < all.size() && !first[i]) {
      first[i] = true;
      out.push_back(&all[i]);
    }
  }
  if (failed != nullptr) *failed = out.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!first[i]) out.push_back(&all[i]);
  }
  return out;
}

WarningsAction WarningsScreen::Update(const Key& key, const backend::FetchResult* res) {
  if (key.Paste) return WarningsAction::None;
  // Without a result the count is 0 and every move clamps Offset to 0.
  const int count = res != nullptr ? static_cast<int>(res->Stats.Warnings.size()) : 0;
  const std::string& k = key.Name;
  if (k == "j" || k == "down") {
    ++Offset;
  } else if (k == "k" || k == "up") {
    --Offset;
  } else if (k == "pgdown") {
    Offset += std::max(shown_, 1);
  } else if (k == "pgup") {
    Offset -= std::max(shown_, 1);
  } else if (k == "g" || k == "home") {
    Offset = 0;
  } else if (k == "G" || k == "end") {
    Offset = count;  // View pulls it back to the last full page
  } else if (k == "q" || k == "esc") {
    return WarningsAction::Back;
  }
  // Clamps to the last warning only; View then narrows it to the start of the last full page.
  Offset = std::clamp(Offset, 0, std::max(count - 1, 0));
  return WarningsAction::None;
}

std::vector<Line> WarningsScreen::View(const backend::FetchResult* res, int width, int height) {
  std::vector<Line> out;
  if (res == nullptr || res->Stats.Warnings.empty()) {
    out.push_back(Line{Span{"没有警告", Style::Dim}});
    out.emplace_back();
    return out;
  }
  std::size_t failed = 0;
  const std::vector<const model::Warning*> warnings = WarningsInOrder(*res, &failed);
  const int count = static_cast<int>(warnings.size());
  // A terminal 24 rows high gives a 15-line page.
  const int page = std::max(height - 9, 3);
  const auto linesOf = [&](int i) {
    const model::Warning& w = *warnings[static_cast<std::size_t>(i)];
    return Wrap("  • " + CellText(w.Scope) + ": " + CellText(w.Message), width, 4);
  };
  // The last full page starts where the warnings from there to the end fill it.
  int last = count - 1;
  // Walks back while whole warnings still fit. With page 15 and the last three warnings taking 6,
  // 5 and 4 lines, used goes 4, 9, 15, so the last page starts three warnings from the end.
  for (int used = static_cast<int>(linesOf(last).size()); last > 0;) {
    const int more = static_cast<int>(linesOf(last - 1).size());
    if (used + more > page) break;
    used += more;
    --last;
  }
  Offset = std::clamp(Offset, 0, last);

  std::vector<Line> rows;
  int end = Offset;
  // A warning that does not fit is cut at the page end but still counts in end and in the header's
  // range.
  for (; end < count && static_cast<int>(rows.size()) < page; ++end) {
    const Style st = static_cast<std::size_t>(end) < failed ? Style::Error : Style::Plain;
    for (std::string& l : linesOf(end)) {
      if (static_cast<int>(rows.size()) == page) break;
      rows.push_back(Line{Span{std::move(l), st}});
    }
  }
  // Warnings begun on this page, the step Update uses for pgup and pgdown.
  shown_ = end - Offset;
  out.push_back(Line{
      Span{fmt::format("警告（{}）", Grouped(count)), Style::Title},
      Span{fmt::format("  第 {}–{} 行，共 {}", Grouped(Offset + 1), Grouped(end), Grouped(count)),
           Style::Dim}});
  out.emplace_back();
  for (Line& l : rows) out.push_back(std::move(l));
  out.emplace_back();
  return out;
}

}  // namespace tn::tui
