#pragma once
// The node browser: the fetched nodes as a table with a cursor, a check mark per node, a
// subscription filter, a type filter and a search. Pure: no terminal, no threads, no clock.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/service.h"
#include "model/types.h"
#include "tui/frame.h"
#include "tui/key.h"
#include "tui/textinput.h"

namespace tn::tui {

/// What a key in the browser asks of the application model.
enum class BrowserAction {
  None,
  OpenOptions,   ///< "e" with at least one node selected: open the export options
  NoneSelected,  ///< "e" with no node selected: show "没有勾选任何节点"
  Warnings,      ///< "w": show the warnings, coming back here
  Quit,          ///< "q": end the program
};

/// Type filter labels, by type index.
inline constexpr const char* kTypeLabels[3] = {"全部", "ss", "tls"};

/// Shortens a table cell to at most `width` display cells; a cut text ends in "…".
std::string Truncate(std::string_view text, int width);
/// `text` followed by spaces up to `width` display cells (unchanged when already as wide).
std::string PadCells(std::string_view text, int width);
/// Text from the service made safe to draw on one line: tabs and line breaks become spaces,
/// other control characters (which a terminal would act on) are dropped.
std::string CellText(std::string_view text);

/// Thousands grouped by commas: 2134 -> "2,134".
std::string Grouped(std::int64_t n);

/// What the browser derives from a fetch result to filter, search and select quickly. Built
/// by IndexResult, which may run on any thread; read-only once built.
struct ResultIndex {
  std::shared_ptr<const backend::FetchResult> Res;
  std::vector<std::uint32_t> KeyOf;        ///< per node: its key id (equal keys share one id)
  std::vector<std::uint32_t> KeyNodes;     ///< per key id: how many nodes have it
  std::string SearchText;                  ///< every node's lower-cased search text, in a row
  std::vector<std::uint32_t> SearchStart;  ///< node i's text: [start[i], start[i + 1])
  std::vector<std::uint32_t> ServiceOf;    ///< per node: its service id number
  std::vector<std::uint8_t> TypeOf;        ///< per node: 1 "ss", 2 "tls", 0 other
  std::vector<std::uint32_t> SubService;   ///< per subscription: its service id number
  std::vector<std::string> SubTraffic;     ///< per subscription: "流量 ..." or empty
};
/// Indexes a fetch result (null: an empty index).
std::shared_ptr<const ResultIndex> IndexResult(std::shared_ptr<const backend::FetchResult> res);

/// The nodes of `res` at `rows`, in that order.
std::vector<model::Node> NodesAt(const backend::FetchResult& res,
                                 const std::vector<std::uint32_t>& rows);
/// The counters of an export of `nodes`: Kept and the numbers of "ss" and "tls" nodes from
/// the list, Skipped, Duplicated and Warnings from the fetch (when there is one), Total 0.
model::Stats ExportStatsOf(const backend::FetchResult* res, const std::vector<model::Node>& nodes);

class Browser {
 public:
  Browser();

  /// Installs a new fetch result: every node selected (nodes with equal keys share one flag),
  /// cursor, offset and both filters back to the start, the search empty. The search input
  /// and search mode stay as they were.
  void Apply(std::shared_ptr<const backend::FetchResult> res) {
    Install(IndexResult(std::move(res)));
  }
  /// The same with the result already indexed (off the UI thread): takes a few moments only.
  /// Returns the index it replaces (with its result), for the caller to free elsewhere.
  std::shared_ptr<const ResultIndex> Install(std::shared_ptr<const ResultIndex> index);
  const std::shared_ptr<const backend::FetchResult>& Res() const { return res_; }

  /// Handles one key (ctrl+c is the caller's). In search mode every key but "esc" and
  /// "enter" goes to the search input; "q", "e", "w" are typed there.
  BrowserAction Update(const Key& key);

  /// The body: the status line, column header, one page of rows (or the empty-list text).
  /// One Line per line of text; the final line break gives a last empty Line. The status
  /// line goes on to further lines when it is wider than `width`; the page is height - 8
  /// minus the status lines, at least 3 rows. Adjusts the scroll offset to keep the cursor
  /// on the page and the page full. Columns grow with the width beyond 80 cells (name and
  /// server take the extra cells).
  std::vector<Line> View(int width, int height);

  bool FilterMode() const { return filterMode_; }
  /// True while a search or a filter limits the list.
  bool Narrowed() const { return !filter_.empty() || subIdx_ != 0 || typeIdx_ != 0; }

  /// The nodes whose key is selected, in fetch order, whatever the filters hide.
  std::vector<model::Node> SelectedNodes() const;
  /// Their indexes into Res()->Nodes: what an export takes without copying on the UI thread.
  std::vector<std::uint32_t> SelectedRows() const;
  /// How many nodes have a selected key (equal keys count once per node).
  std::int64_t SelectedCount() const { return selectedCount_; }
  /// The counters of an export of `nodes`: Kept and the numbers of "ss" and "tls" nodes from
  /// the list, Skipped, Duplicated and Warnings from the fetch, Total 0.
  model::Stats ExportStats(const std::vector<model::Node>& nodes) const {
    return ExportStatsOf(res_.get(), nodes);
  }

  /// Indexes into Res()->Nodes of the nodes that pass the three filters, in order.
  const std::vector<std::uint32_t>& Visible();
  /// True when the node at `index` of Res()->Nodes has a selected key.
  bool Selected(std::size_t index) const;
  /// Ticks or unticks the node at `index` of Res()->Nodes (and the nodes of equal key).
  void SetSelected(std::size_t index, bool on);

  int Cursor() const { return cursor_; }
  int Offset() const { return offset_; }
  const std::string& Filter() const { return filter_; }
  int SubIdx() const { return subIdx_; }
  int TypeIdx() const { return typeIdx_; }
  const TextInput& FilterInput() const { return filterInput_; }

 private:
  void clampCursor();
  void restart();
  bool matches(std::uint32_t node, const std::vector<std::string_view>& words) const;
  void setFlag(std::uint32_t keyId, bool on);
  std::vector<Line> statusLines(int width, int visible);

  std::shared_ptr<const backend::FetchResult> res_;
  std::shared_ptr<const ResultIndex> idx_;

  std::vector<std::uint8_t> selected_;  // by key id
  std::int64_t selectedCount_ = 0;
  int cursor_ = 0;
  int offset_ = 0;
  std::string filter_;
  TextInput filterInput_;
  bool filterMode_ = false;
  int subIdx_ = 0;
  int typeIdx_ = 0;

  // Visible lists of the latest filter states, most recently used last. A query that
  // contains an earlier one narrows that one's list instead of walking every node (each
  // word of the earlier query lies inside a word of the new one); deleting
  // typed characters finds the earlier query's list here. A list keeps its place in memory
  // until it is dropped as the oldest.
  struct VisibleList {
    int sub = 0;
    int type = 0;
    std::string query;
    std::vector<std::uint32_t> rows;
  };
  std::list<VisibleList> lists_;
  std::vector<std::uint32_t> none_;
};

}  // namespace tn::tui
