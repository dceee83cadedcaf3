#include "tui/result.h"

#include <fmt/format.h>

#include <algorithm>

#include "tui/browser.h"
#include "tui/options.h"

namespace tn::tui {

DoneAction UpdateDone(const Key& key) {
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

WarningsAction WarningsScreen::Update(const Key& key, const backend::FetchResult* res) {
  if (key.Paste) return WarningsAction::None;
  const std::string& k = key.Name;
  if (k == "j" || k == "down") {
    if (res != nullptr && Offset < static_cast<int>(res->Stats.Warnings.size()) - 1) ++Offset;
  } else if (k == "k" || k == "up") {
    if (Offset > 0) --Offset;
  } else if (k == "q" || k == "esc") {
    return WarningsAction::Back;
  }
  return WarningsAction::None;
}

std::vector<Line> WarningsScreen::View(const backend::FetchResult* res, int /*width*/, int height) {
  std::vector<Line> out;
  if (res == nullptr || res->Stats.Warnings.empty()) {
    out.push_back(Line{Span{"没有警告", Style::Dim}});
    out.emplace_back();
    return out;
  }
  const std::vector<model::Warning>& warnings = res->Stats.Warnings;
  const int count = static_cast<int>(warnings.size());
  const int page = std::max(height - 9, 3);
  if (Offset > count - page) Offset = count - page;
  if (Offset < 0) Offset = 0;
  out.push_back(Line{Span{fmt::format("警告（{}）", count), Style::Title}});
  out.emplace_back();
  const int end = std::min(count, Offset + page);
  for (int i = Offset; i < end; ++i) {
    const model::Warning& w = warnings[static_cast<std::size_t>(i)];
    out.push_back(Line{Span{"  • " + CellText(w.Scope) + ": " + CellText(w.Message)}});
  }
  out.emplace_back();
  return out;
}

}  // namespace tn::tui
