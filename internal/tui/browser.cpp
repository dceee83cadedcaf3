#include "tui/browser.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/strings.h"

namespace tn::tui {
namespace {

constexpr std::uint32_t kNoService = UINT32_MAX;
constexpr std::size_t kKeptLists = 8;

// Unicode simple lower case, character by character; invalid bytes become U+FFFD.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t r = base::DecodeRune(s, i);
    if (r < 0x80) {
      out.push_back(static_cast<char>(r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r));
    } else {
      base::AppendRune(out,
                       static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
    }
  }
  return out;
}

// One decimal place, without a trailing ".0": 12.3, 100, 0.5.
std::string oneDecimal(double v) {
  std::string s = fmt::format("{:.1f}", v);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// The counters come in bytes. One binary unit, chosen by the larger of use and allowance,
// serves both numbers: "12.3/100 GiB"; without an allowance only the use: "12.3 GiB".
std::string trafficText(const model::Bandwidth& bw) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const double used = static_cast<double>(std::max<std::int64_t>(bw.Upload, 0)) +
                      static_cast<double>(std::max<std::int64_t>(bw.Download, 0));
  const double allowance = static_cast<double>(std::max<std::int64_t>(bw.Allowance, 0));
  double scale = 1;
  std::size_t unit = 0;
  const double top = std::max(used, allowance);
  while (unit + 1 < std::size(kUnits) && top >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  std::string text = "流量 " + oneDecimal(used / scale);
  if (allowance > 0) text += "/" + oneDecimal(allowance / scale);
  return text + " " + kUnits[unit];
}

}  // namespace

std::string Truncate(std::string_view text, int width) {
  if (text.empty() || DisplayWidth(text) <= width) return std::string(text);
  static const std::string kEllipsis = "…";
  const int room = width - DisplayWidth(kEllipsis);
  int used = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    base::DecodeRune(text, i);
    const int w = DisplayWidth(text.substr(start, i - start));
    if (used + w > room) break;
    used += w;
    cut = i;
  }
  return std::string(text.substr(0, cut)) + kEllipsis;
}

std::string PadCells(std::string_view text, int width) {
  std::string out(text);
  const int w = DisplayWidth(text);
  if (w < width) out.append(static_cast<std::size_t>(width - w), ' ');
  return out;
}

std::string CellText(std::string_view text) { return base::OneLine(text); }

Browser::Browser() {
  filterInput_.Prompt = "> ";
  filterInput_.Placeholder = "搜索别名 / 主机 / 分组";
  filterInput_.Width = 40;
}

void Browser::Apply(std::shared_ptr<const backend::FetchResult> res) {
  res_ = std::move(res);
  keyOf_.clear();
  keyNodes_.clear();
  searchText_.clear();
  searchStart_.clear();
  serviceOf_.clear();
  typeOf_.clear();
  subService_.clear();
  subTraffic_.clear();
  selected_.clear();
  selectedCount_ = 0;
  lists_.clear();

  if (res_) {
    const std::vector<model::Node>& nodes = res_->Nodes;
    const std::size_t n = nodes.size();
    keyOf_.reserve(n);
    searchStart_.reserve(n + 1);
    searchStart_.push_back(0);
    serviceOf_.reserve(n);
    typeOf_.reserve(n);
    std::unordered_map<std::string, std::uint32_t> keyIds;
    std::unordered_map<std::string, std::uint32_t> serviceIds;
    keyIds.reserve(n);
    std::string joined;
    for (const model::Node& node : nodes) {
      auto [k, newKey] = keyIds.try_emplace(node.Key(), static_cast<std::uint32_t>(keyIds.size()));
      if (newKey) keyNodes_.push_back(0);
      keyOf_.push_back(k->second);
      ++keyNodes_[k->second];
      auto s =
          serviceIds.try_emplace(node.ServiceID, static_cast<std::uint32_t>(serviceIds.size()));
      serviceOf_.push_back(s.first->second);
      typeOf_.push_back(node.Type == "ss" ? 1 : node.Type == "tls" ? 2 : 0);
      joined.clear();
      for (const std::string* f :
           {&node.Alias, &node.Host, &node.Group, &node.Location, &node.PlanName}) {
        if (f != &node.Alias) joined += ' ';
        joined += *f;
      }
      searchText_ += lower(joined);
      searchStart_.push_back(static_cast<std::uint32_t>(searchText_.size()));
    }
    for (const model::Subscription& sub : res_->Subscriptions) {
      auto it = serviceIds.find(sub.ServiceID);
      subService_.push_back(it == serviceIds.end() ? kNoService : it->second);
      std::string traffic;
      for (const model::Bandwidth& bw : res_->Bandwidth) {
        if (bw.ServiceID == sub.ServiceID) {
          traffic = trafficText(bw);
          break;
        }
      }
      subTraffic_.push_back(std::move(traffic));
    }
    selected_.assign(keyNodes_.size(), 1);
    selectedCount_ = static_cast<std::int64_t>(n);
  }
  cursor_ = 0;
  offset_ = 0;
  subIdx_ = 0;
  typeIdx_ = 0;
  filter_.clear();
}

// The texts are short, so a search without set-up per text beats memmem here.
bool Browser::matches(std::uint32_t node, std::string_view query) const {
  const std::string_view text(searchText_.data() + searchStart_[node],
                              searchStart_[node + 1] - searchStart_[node]);
  return text.find(query) != std::string_view::npos;
}

bool Browser::Selected(std::size_t index) const {
  return index < keyOf_.size() && selected_[keyOf_[index]] != 0;
}

void Browser::SetSelected(std::size_t index, bool on) {
  if (index < keyOf_.size()) setFlag(keyOf_[index], on);
}

void Browser::setFlag(std::uint32_t keyId, bool on) {
  if ((selected_[keyId] != 0) == on) return;
  selected_[keyId] = on ? 1 : 0;
  const auto nodes = static_cast<std::int64_t>(keyNodes_[keyId]);
  selectedCount_ += on ? nodes : -nodes;
}

std::vector<model::Node> Browser::SelectedNodes() const {
  std::vector<model::Node> out;
  if (!res_) return out;
  out.reserve(static_cast<std::size_t>(selectedCount_));
  for (std::size_t i = 0; i < res_->Nodes.size(); ++i) {
    if (selected_[keyOf_[i]] != 0) out.push_back(res_->Nodes[i]);
  }
  return out;
}

model::Stats Browser::ExportStats(const std::vector<model::Node>& nodes) const {
  model::Stats st;
  st.Kept = static_cast<std::int64_t>(nodes.size());
  for (const model::Node& n : nodes) {
    if (n.Type == "ss") ++st.TypeSS;
    if (n.Type == "tls") ++st.TypeTLS;
  }
  if (res_) {
    st.Skipped = res_->Stats.Skipped;
    st.Duplicated = res_->Stats.Duplicated;
    st.Warnings = res_->Stats.Warnings;
  }
  return st;
}

const std::vector<std::uint32_t>& Browser::Visible() {
  if (!res_) return none_;
  std::string query = lower(base::TrimSpace(filter_));
  auto narrowest = lists_.end();
  for (auto it = lists_.begin(); it != lists_.end(); ++it) {
    if (it->sub != subIdx_ || it->type != typeIdx_) continue;
    if (it->query == query) {
      lists_.splice(lists_.end(), lists_, it);
      return lists_.back().rows;
    }
    // Every text that holds the new query holds each query it contains.
    if (query.find(it->query) != std::string::npos &&
        (narrowest == lists_.end() || it->rows.size() < narrowest->rows.size())) {
      narrowest = it;
    }
  }
  VisibleList list{subIdx_, typeIdx_, std::move(query), {}};
  if (narrowest != lists_.end()) {
    list.rows.reserve(narrowest->rows.size());
    for (std::uint32_t i : narrowest->rows) {
      if (matches(i, list.query)) list.rows.push_back(i);
    }
  } else {
    std::uint32_t wanted = kNoService;
    const bool bySub =
        subIdx_ >= 1 && static_cast<std::size_t>(subIdx_) <= res_->Subscriptions.size();
    if (bySub) wanted = subService_[static_cast<std::size_t>(subIdx_ - 1)];
    if (!bySub || wanted != kNoService) {
      const auto n = static_cast<std::uint32_t>(res_->Nodes.size());
      list.rows.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        if (bySub && serviceOf_[i] != wanted) continue;
        if (typeIdx_ != 0 && typeOf_[i] != typeIdx_) continue;
        if (!matches(i, list.query)) continue;
        list.rows.push_back(i);
      }
    }
  }
  lists_.push_back(std::move(list));
  if (lists_.size() > kKeptLists) lists_.pop_front();
  return lists_.back().rows;
}

void Browser::clampCursor() {
  const int n = static_cast<int>(Visible().size());
  if (cursor_ >= n) cursor_ = n - 1;
  if (cursor_ < 0) cursor_ = 0;
}

BrowserAction Browser::Update(const Key& key) {
  const std::string& k = key.Name;
  if (filterMode_) {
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
    clampCursor();
    return BrowserAction::None;
  }
  if (key.Paste) return BrowserAction::None;

  const std::vector<std::uint32_t>& vis = Visible();
  const int n = static_cast<int>(vis.size());
  BrowserAction action = BrowserAction::None;
  if (k == " ") {
    if (cursor_ >= 0 && cursor_ < n) {
      const std::uint32_t id = keyOf_[vis[static_cast<std::size_t>(cursor_)]];
      setFlag(id, selected_[id] == 0);
    }
  } else if (k == "a" || k == "n") {
    for (std::uint32_t i : vis) setFlag(keyOf_[i], k == "a");
  } else if (k == "j" || k == "down") {
    if (cursor_ < n - 1) ++cursor_;
  } else if (k == "k" || k == "up") {
    if (cursor_ > 0) --cursor_;
  } else if (k == "g" || k == "home") {
    cursor_ = 0;
  } else if (k == "G" || k == "end") {
    cursor_ = n - 1;
  } else if (k == "pgup") {
    cursor_ -= 10;
  } else if (k == "pgdown") {
    cursor_ += 10;
  } else if (k == "s") {
    const int subs = res_ ? static_cast<int>(res_->Subscriptions.size()) : 0;
    subIdx_ = (subIdx_ + 1) % (subs + 1);
    clampCursor();
  } else if (k == "t") {
    typeIdx_ = (typeIdx_ + 1) % 3;
    clampCursor();
  } else if (k == "esc") {
    if (!filter_.empty()) {
      filter_.clear();
      clampCursor();
    }
  } else if (k == "/") {
    filterInput_.SetValue(filter_);
    filterInput_.Focus();
    filterMode_ = true;
    return BrowserAction::None;
  } else if (k == "e") {
    if (selectedCount_ == 0) return BrowserAction::NoneSelected;
    action = BrowserAction::OpenOptions;
  } else if (k == "w") {
    action = BrowserAction::Warnings;
  } else if (k == "q") {
    return BrowserAction::Quit;
  }
  if (cursor_ < 0) cursor_ = 0;
  if (n > 0 && cursor_ >= n) cursor_ = n - 1;
  if (offset_ > cursor_) offset_ = cursor_;
  return action;
}

std::string Browser::statusLine() const {
  std::string sub = "全部";
  if (res_ && subIdx_ >= 1 && static_cast<std::size_t>(subIdx_) <= res_->Subscriptions.size()) {
    const auto i = static_cast<std::size_t>(subIdx_ - 1);
    sub = CellText(res_->Subscriptions[i].PlanName);
    if (!subTraffic_[i].empty()) sub += "  " + subTraffic_[i];
  }
  const std::size_t total = res_ ? res_->Nodes.size() : 0;
  return fmt::format("已选 {}/{}  订阅: {}  类型: {}  搜索: ", selectedCount_, total, sub,
                     kTypeLabels[typeIdx_ >= 0 && typeIdx_ < 3 ? typeIdx_ : 0]);
}

std::vector<Line> Browser::View(int /*width*/, int height) {
  std::vector<Line> out;
  Line status{Span{statusLine()}};
  if (filterMode_) {
    for (Span& s : filterInput_.View()) status.push_back(std::move(s));
  } else {
    status.front().Text += CellText(filter_);
  }
  out.push_back(std::move(status));
  out.push_back(Line{Span{fmt::format("{:<3} {:<20} {:<12} {:<4} {:<24} {}", "#", "NAME", "SUB",
                                      "TYPE", "SERVER", "PORT"),
                          Style::Dim}});

  const std::vector<std::uint32_t>& vis = Visible();
  const int n = static_cast<int>(vis.size());
  const int page = std::max(height - 9, 3);
  if (offset_ > cursor_) offset_ = cursor_;
  if (cursor_ >= offset_ + page) offset_ = cursor_ - page + 1;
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
    std::string text = PadCells(marker, 3);
    text += ' ';
    text += PadCells(Truncate(CellText(node.Alias), 20), 20);
    text += ' ';
    text += PadCells(Truncate(CellText(node.PlanName), 12), 12);
    text += ' ';
    text += PadCells(CellText(node.Type), 4);
    text += ' ';
    text += PadCells(Truncate(CellText(node.Host), 24), 24);
    text += ' ';
    text += std::to_string(node.Port);
    out.push_back(Line{Span{std::move(text), row == cursor_ ? Style::Focus : Style::Plain}});
  }
  out.emplace_back();
  return out;
}

}  // namespace tn::tui
