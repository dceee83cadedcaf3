/*
 * Indexes each fetch result once and then filters, selects and draws its nodes as text lines.
 * IndexResult gives every node a key id, a service id, a type code and a lower-cased slice of one
 * shared search text; Install swaps an index in and resets selection, cursor, filters and cached
 * lists. Visible yields the rows for the current subscription, type and query, keeping a few
 * recent lists and narrowing from one of them when it can. Update turns keys into cursor moves,
 * selection changes and filter edits, returning an action for the caller, and View with
 * statusLines renders the page. Selection is held per node key, so nodes sharing a key switch
 * together, while selectedCount_ counts nodes.
 */
#include "tui/browser.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/strings.h"
#include "model/types.h"

namespace tn::tui {
namespace {

// Marks a subscription whose service no node has; Visible then gives that subscription an empty
// list.
constexpr std::uint32_t kNoService = UINT32_MAX;
// At most this many filtered lists are kept; the least recently used is dropped first.
constexpr std::size_t kKeptLists = 8;

// Unicode simple lower case, character by character; invalid bytes become U+FFFD.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // DecodeCodePoint moves i past one code point; ASCII is lowered by hand and every other code
    // point goes through utf8proc.
    const char32_t r = base::DecodeCodePoint(s, i);
    if (r < 0x80) {
      out.push_back(static_cast<char>(r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r));
    } else {
      base::AppendCodePoint(out,
                       static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
    }
  }
  return out;
}

// The words of a query: split at blanks (space, tab, ideographic space).
std::vector<std::string_view> wordsOf(std::string_view query) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  const auto blankAt = [&](std::size_t at) -> std::size_t {
    if (query[at] == ' ' || query[at] == '\t') return 1;
    if (query.substr(at, 3) == "\u3000") return 3;
    return 0;
  };
  while (i < query.size()) {
    if (const std::size_t n = blankAt(i)) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < query.size() && blankAt(i) == 0) ++i;
    words.push_back(query.substr(start, i - start));
  }
  return words;
}

// The display width of a whole line, summed over its spans.
int cells(const Line& line) {
  int w = 0;
  for (const Span& s : line) w += DisplayWidth(s.Text);
  return w;
}

}  // namespace

// Whole code points are kept while they fit in the room left for the ellipsis, so a wide character
// is never split; when the ellipsis alone is too wide, cut stays 0 and only the ellipsis is
// returned.
std::string Truncate(std::string_view text, int width) {
  if (text.empty() || DisplayWidth(text) <= width) return std::string(text);
  static const std::string kEllipsis = "…";
  const int room = width - DisplayWidth(kEllipsis);
  int used = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    base::DecodeCodePoint(text, i);
    const int w = DisplayWidth(text.substr(start, i - start));
    if (used + w > room) break;
    used += w;
    cut = i;
  }
  return std::string(text.substr(0, cut)) + kEllipsis;
}

// Pads with spaces up to width cells; text already wider comes back unchanged, not cut.
std::string PadCells(std::string_view text, int width) {
  std::string out(text);
  const int w = DisplayWidth(text);
  if (w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

std::string CellText(std::string_view text) { return base::OneLine(text); }

// A comma goes before every digit with a multiple of three digits after it: 1234567 gives
// "1,234,567".
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// SearchStart begins with 0 so node i's text is SearchText[SearchStart[i], SearchStart[i+1]); a
// null result still yields this one-entry index, which Install uses for "no result".
std::shared_ptr<const ResultIndex> IndexResult(std::shared_ptr<const backend::FetchResult> res) {
  auto idx = std::make_shared<ResultIndex>();
  idx->Res = std::move(res);
  idx->SearchStart.push_back(0);
  if (!idx->Res) return idx;
  const std::vector<model::Node>& nodes = idx->Res->Nodes;
  const std::size_t n = nodes.size();
  idx->KeyOf.reserve(n);
  idx->SearchStart.reserve(n + 1);
  idx->ServiceOf.reserve(n);
  idx->TypeOf.reserve(n);
  std::unordered_map<std::string, std::uint32_t> keyIds;
  std::unordered_map<std::string, std::uint32_t> serviceIds;
  keyIds.reserve(n);
  std::string joined;
  for (const model::Node& node : nodes) {
    // Key ids are handed out in first-seen order, and KeyNodes counts the nodes under each key.
    auto [k, newKey] = keyIds.try_emplace(node.Key(), static_cast<std::uint32_t>(keyIds.size()));
    if (newKey) idx->KeyNodes.push_back(0);
    idx->KeyOf.push_back(k->second);
    ++idx->KeyNodes[k->second];
    auto s = serviceIds.try_emplace(node.ServiceID, static_cast<std::uint32_t>(serviceIds.size()));
    idx->ServiceOf.push_back(s.first->second);
    // Type codes line up with typeIdx_: 0 for any other type, 1 for ss, 2 for tls.
    idx->TypeOf.push_back(node.Type == "ss" ? 1 : node.Type == "tls" ? 2 : 0);
    joined.clear();
    for (const std::string* f :
         {&node.Alias, &node.Host, &node.Group, &node.Location, &node.PlanName}) {
      // The separating space keeps a word, which never holds a blank, from matching across two
      // fields.
      if (f != &node.Alias) joined += ' ';
      joined += *f;
    }
    idx->SearchText += lower(joined);
    idx->SearchStart.push_back(static_cast<std::uint32_t>(idx->SearchText.size()));
  }
  // SubService and SubTraffic run parallel to Subscriptions; the traffic text comes from the first
  // bandwidth entry with the same service, and stays empty when there is none.
  for (const model::Subscription& sub : idx->Res->Subscriptions) {
    auto it = serviceIds.find(sub.ServiceID);
    idx->SubService.push_back(it == serviceIds.end() ? kNoService : it->second);
    std::string traffic;
    for (const model::Bandwidth& bw : idx->Res->Bandwidth) {
      if (bw.ServiceID == sub.ServiceID) {
        // Negative counts count as zero and the download is capped so the sum never passes
        // INT64_MAX.
        const std::int64_t used = std::max<std::int64_t>(bw.Upload, 0) +
                                  std::min(std::max<std::int64_t>(bw.Download, 0),
                                           INT64_MAX - std::max<std::int64_t>(bw.Upload, 0));
        traffic = "流量 " + model::TrafficText(used, bw.Allowance);
        break;
      }
    }
    idx->SubTraffic.push_back(std::move(traffic));
  }
  return idx;
}

std::vector<model::Node> NodesAt(const backend::FetchResult& res,
                                 const std::vector<std::uint32_t>& rows) {
  std::vector<model::Node> out;
  out.reserve(rows.size());
  for (std::uint32_t i : rows) {
    if (i < res.Nodes.size()) out.push_back(res.Nodes[i]);
  }
  return out;
}

model::Stats ExportStatsOf(const backend::FetchResult* res, const std::vector<model::Node>& nodes) {
  model::Stats st;
  st.Kept = static_cast<std::int64_t>(nodes.size());
  for (const model::Node& n : nodes) {
    if (n.Type == "ss") ++st.TypeSS;
    if (n.Type == "tls") ++st.TypeTLS;
  }
  if (res != nullptr) {
    st.Skipped = res->Stats.Skipped;
    st.Duplicated = res->Stats.Duplicated;
    st.Warnings = res->Stats.Warnings;
  }
  return st;
}

Browser::Browser() {
  filterInput_.Prompt = "> ";
  filterInput_.Placeholder = "搜索别名 / 主机 / 分组";
  filterInput_.Width = 40;
}

// A null index becomes the empty index; the previous one is handed back to the caller. Every key
// starts selected, so the count equals the node count, and the cached lists go because their rows
// name nodes of the old result.
std::shared_ptr<const ResultIndex> Browser::Install(std::shared_ptr<const ResultIndex> index) {
  std::shared_ptr<const ResultIndex> old =
      std::exchange(idx_, index ? std::move(index) : IndexResult(nullptr));
  res_ = idx_->Res;
  lists_.clear();
  selected_.assign(idx_->KeyNodes.size(), 1);
  selectedCount_ = static_cast<std::int64_t>(idx_->KeyOf.size());
  cursor_ = 0;
  offset_ = 0;
  subIdx_ = 0;
  typeIdx_ = 0;
  filter_.clear();
  return old;
}

// The texts are short, so a search without set-up per text beats memmem here.
bool Browser::matches(std::uint32_t node, const std::vector<std::string_view>& words) const {
  // Each word may appear anywhere and in any order; both sides are already lower case.
  const std::string_view text(idx_->SearchText.data() + idx_->SearchStart[node],
                              idx_->SearchStart[node + 1] - idx_->SearchStart[node]);
  for (std::string_view w : words) {
    if (text.find(w) == std::string_view::npos) return false;
  }
  return true;
}

bool Browser::Selected(std::size_t index) const {
  // Takes a node row, not a key id, and is false for rows outside the index.
  return idx_ && index < idx_->KeyOf.size() && selected_[idx_->KeyOf[index]] != 0;
}

void Browser::SetSelected(std::size_t index, bool on) {
  if (idx_ && index < idx_->KeyOf.size()) setFlag(idx_->KeyOf[index], on);
}

void Browser::setFlag(std::uint32_t keyId, bool on) {
  // Returning early when nothing changes keeps selectedCount_ from counting a key twice.
  if ((selected_[keyId] != 0) == on) return;
  selected_[keyId] = on ? 1 : 0;
  const auto nodes = static_cast<std::int64_t>(idx_->KeyNodes[keyId]);
  selectedCount_ += on ? nodes : -nodes;
}

std::vector<std::uint32_t> Browser::SelectedRows() const {
  std::vector<std::uint32_t> out;
  if (!idx_) return out;
  // selectedCount_ counts selected nodes, so this reserve is exact.
  out.reserve(static_cast<std::size_t>(selectedCount_));
  const auto n = static_cast<std::uint32_t>(idx_->KeyOf.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    if (selected_[idx_->KeyOf[i]] != 0) out.push_back(i);
  }
  return out;
}

std::vector<model::Node> Browser::SelectedNodes() const {
  if (!res_) return {};
  return NodesAt(*res_, SelectedRows());
}

const std::vector<std::uint32_t>& Browser::Visible() {
  if (!res_) return none_;
  // Lists are cached by subscription, type and this trimmed, lower-cased query.
  std::string query = lower(base::TrimSpace(filter_));
  auto narrowest = lists_.end();
  for (auto it = lists_.begin(); it != lists_.end(); ++it) {
    if (it->sub != subIdx_ || it->type != typeIdx_) continue;
    if (it->query == query) {
      // Moving the hit to the back keeps lists_ in use order, the back being the most recent.
      lists_.splice(lists_.end(), lists_, it);
      return lists_.back().rows;
    }
    // Every text that holds the new query's words holds each query it contains.
    if (query.find(it->query) != std::string::npos &&
        (narrowest == lists_.end() || it->rows.size() < narrowest->rows.size())) {
      narrowest = it;
    }
  }
  VisibleList list{subIdx_, typeIdx_, std::move(query), {}};
  const std::vector<std::string_view> words = wordsOf(list.query);
  if (narrowest != lists_.end()) {
    list.rows.reserve(narrowest->rows.size());
    for (std::uint32_t i : narrowest->rows) {
      if (matches(i, words)) list.rows.push_back(i);
    }
  } else {
    // Without a base list every node is scanned against subscription, type and words.
    std::uint32_t wanted = kNoService;
    const bool bySub =
        subIdx_ >= 1 && static_cast<std::size_t>(subIdx_) <= res_->Subscriptions.size();
    if (bySub) wanted = idx_->SubService[static_cast<std::size_t>(subIdx_ - 1)];
    if (!bySub || wanted != kNoService) {
      const auto n = static_cast<std::uint32_t>(res_->Nodes.size());
      list.rows.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        if (bySub && idx_->ServiceOf[i] != wanted) continue;
        if (typeIdx_ != 0 && idx_->TypeOf[i] != typeIdx_) continue;
        if (!matches(i, words)) continue;
        list.rows.push_back(i);
      }
    }
  }
  lists_.push_back(std::move(list));
  // Drops the least recently used list.
  if (lists_.size() > kKeptLists) lists_.pop_front();
  return lists_.back().rows;
}

void Browser::clampCursor() {
  // With no rows the cursor first becomes -1 and is then raised to 0.
  const int n = static_cast<int>(Visible().size());
  if (cursor_ >= n) cursor_ = n - 1;
  if (cursor_ < 0) cursor_ = 0;
}

// A new query or filter: the cursor on the first match, the page from the top.
void Browser::restart() {
  cursor_ = 0;
  offset_ = 0;
}

BrowserAction Browser::Update(const Key& key) {
  const std::string& k = key.Name;
  // In filter mode keys go to the input and filter_ follows every keystroke; Esc empties the
  // filter and Enter keeps it, both leaving filter mode.
  if (filterMode_) {
    const std::string before = filter_;
    if (!key.Paste && k == "esc") {
      filterMode_ = false;
      filter_.clear();
      filterInput_.Blur();
      filterInput_.SetValue("");
    } else if (!key.Paste && k == "enter") {
      filter_ = std::string(base::TrimSpace(filterInput_.Value()));
      filterMode_ = false;
      filterInput_.Blur();
    } else {
      filterInput_.Update(key);
      filter_ = std::string(base::TrimSpace(filterInput_.Value()));
    }
    // The cursor goes back to the top only when the filter text really changed.
    if (filter_ != before) restart();
    clampCursor();
    return BrowserAction::None;
  }
  // Pasted text only counts while typing a filter.
  if (key.Paste) return BrowserAction::None;

  const std::vector<std::uint32_t>& vis = Visible();
  const int n = static_cast<int>(vis.size());
  BrowserAction action = BrowserAction::None;
  if (k == " ") {
    if (cursor_ >= 0 && cursor_ < n) {
      // Space flips the key of the row under the cursor, so every node with that key changes with
      // it.
      const std::uint32_t id = idx_->KeyOf[vis[static_cast<std::size_t>(cursor_)]];
      setFlag(id, selected_[id] == 0);
    }
  } else if (k == "a" || k == "n") {
    // a and n select or clear only the rows now in view.
    for (std::uint32_t i : vis) setFlag(idx_->KeyOf[i], k == "a");
  } else if (k == "j" || k == "down") {
    if (cursor_ < n - 1) ++cursor_;
  } else if (k == "k" || k == "up") {
    if (cursor_ > 0) --cursor_;
  } else if (k == "g" || k == "home") {
    cursor_ = 0;
  } else if (k == "G" || k == "end") {
    // With no rows this gives -1, which the checks below raise to 0.
    cursor_ = n - 1;
  } else if (k == "pgup") {
    cursor_ -= 10;
  } else if (k == "pgdown") {
    cursor_ += 10;
  } else if (k == "s") {
    const int subs = res_ ? static_cast<int>(res_->Subscriptions.size()) : 0;
    // Cycles 0 (all) through the subscription count: with two subscriptions, 0, 1, 2, 0.
    subIdx_ = (subIdx_ + 1) % (subs + 1);
    restart();
    return BrowserAction::None;
  } else if (k == "t") {
    typeIdx_ = (typeIdx_ + 1) % 3;
    restart();
    return BrowserAction::None;
  } else if (k == "esc") {
    if (!filter_.empty()) {
      filter_.clear();
      restart();
      return BrowserAction::None;
    }
  } else if (k == "/") {
    filterInput_.SetValue(filter_);
    filterInput_.Focus();
    filterMode_ = true;
    return BrowserAction::None;
  } else if (k == "e") {
    // Export needs at least one selected node.
    if (selectedCount_ == 0) return BrowserAction::NoneSelected;
    action = BrowserAction::OpenOptions;
  } else if (k == "w") {
    action = BrowserAction::Warnings;
  } else if (k == "q") {
    return BrowserAction::Quit;
  }
  // The cursor is clamped to the rows and the page pulled up to it; View pushes the page down when
  // the cursor falls below it.
  if (cursor_ < 0) cursor_ = 0;
  if (n > 0 && cursor_ >= n) cursor_ = n - 1;
  if (offset_ > cursor_) offset_ = cursor_;
  return action;
}

// The status as pieces, laid out on as many lines as `width` needs; a piece never splits.
// The plan name is cut so that its traffic and the pieces after it stay in view.
std::vector<Line> Browser::statusLines(int width, int visible) {
  std::vector<Line> pieces;
  if (res_ && !res_->Failures.empty()) {
    pieces.push_back(
        {Span{fmt::format("! {} 个订阅拉取失败（w 查看）", res_->Failures.size()), Style::Error}});
  }
  const std::size_t total = res_ ? res_->Nodes.size() : 0;
  pieces.push_back({Span{fmt::format("已选 {}/{}", selectedCount_, total)}});
  std::string sub = "订阅: 全部";
  if (res_ && subIdx_ >= 1 && static_cast<std::size_t>(subIdx_) <= res_->Subscriptions.size()) {
    const auto i = static_cast<std::size_t>(subIdx_ - 1);
    const std::string& traffic = idx_->SubTraffic[i];
    // Room for the plan name leaves the traffic and ten cells visible, at least 8 and at most 24:
    // width 60 with traffic 20 cells wide gives 30, cut to 24.
    const int room = std::max(width - DisplayWidth(traffic) - 10, 8);
    sub = "订阅: " + Truncate(CellText(res_->Subscriptions[i].PlanName), std::min(room, 24));
    if (!traffic.empty()) sub += "  " + traffic;
  }
  pieces.push_back({Span{std::move(sub)}});
  pieces.push_back(
      {Span{fmt::format("类型: {}", kTypeLabels[typeIdx_ >= 0 && typeIdx_ < 3 ? typeIdx_ : 0])}});
  Line search{Span{"搜索: "}};
  if (filterMode_) {
    filterInput_.Width = std::clamp(width - 10, 10, 40);
    for (Span& s : filterInput_.View()) search.push_back(std::move(s));
  } else {
    search.front().Text += Truncate(CellText(filter_), std::max(width - 6, 4));
  }
  pieces.push_back(std::move(search));
  // The match count shows only while the list is narrowed or a filter is being typed.
  if (Narrowed() || (filterMode_ && !filterInput_.Value().empty())) {
    std::string place = fmt::format("匹配 {}", Grouped(visible));
    if (visible > 0) place += fmt::format(" · 第 {} 行", Grouped(cursor_ + 1));
    pieces.push_back({Span{std::move(place)}});
  }

  std::vector<Line> out(1);
  for (Line& piece : pieces) {
    Line& line = out.back();
    // A piece starts a new line when it and its two-space gap would pass width; a piece wider than
    // width still gets a line of its own.
    if (!line.empty() && cells(line) + 2 + cells(piece) > width) out.emplace_back();
    if (!out.back().empty()) out.back().push_back(Span{"  "});
    for (Span& s : piece) out.back().push_back(std::move(s));
  }
  return out;
}

std::vector<Line> Browser::View(int width, int height) {
  const std::vector<std::uint32_t>& vis = Visible();
  const int n = static_cast<int>(vis.size());
  std::vector<Line> out = statusLines(width, n);
  // Rows for nodes: the height less 8 and the status lines, never fewer than 3.
  const int page = std::max(height - 8 - static_cast<int>(out.size()), 3);

  // Beyond 80 cells the name and server columns share the extra width.
  const int extra = std::max(width - 80, 0);
  // Width 100 gives extra 20, so names get 30 cells and servers 34; an odd cell goes to the server
  // column.
  const int nameW = 20 + extra / 2;
  const int hostW = 24 + extra - extra / 2;
  out.push_back(Line{Span{fmt::format("{:<3} {:<{}} {:<12} {:<4} {:<{}} {}", "#", "NAME", nameW,
                                      "SUB", "TYPE", "SERVER", hostW, "PORT"),
                          Style::Dim}});

  if (offset_ > cursor_) offset_ = cursor_;
  // With 50 rows, a page of 10 and the cursor on row 25, offset becomes 16; with 5 rows, n - page
  // is -5 and the next line sets 0.
  if (cursor_ >= offset_ + page) offset_ = cursor_ - page + 1;
  if (offset_ > n - page) offset_ = n - page;  // the page stays full
  if (offset_ < 0) offset_ = 0;
  if (n == 0) {
    out.push_back(Line{Span{"（没有匹配的节点）", Style::Dim}});
  }
  const int end = std::min(n, offset_ + page);
  for (int row = offset_; row < end; ++row) {
    const std::uint32_t i = vis[static_cast<std::size_t>(row)];
    const model::Node& node = res_->Nodes[i];
    std::string marker = row == cursor_ ? ">" : " ";
    marker += Selected(i) ? "✔" : " ";
    // The cursor mark and the check mark are padded to three cells to line up with the "#" column.
    std::string text = PadCells(marker, 3);
    text += ' ';
    text += PadCells(Truncate(CellText(node.Alias), nameW), nameW);
    text += ' ';
    text += PadCells(Truncate(CellText(node.PlanName), 12), 12);
    text += ' ';
    text += PadCells(CellText(node.Type), 4);
    text += ' ';
    text += PadCells(Truncate(CellText(node.Host), hostW), hostW);
    text += ' ';
    text += std::to_string(node.Port);
    out.push_back(Line{Span{std::move(text), row == cursor_ ? Style::Focus : Style::Plain}});
  }
  out.emplace_back();
  return out;
}

}  // namespace tn::tui
