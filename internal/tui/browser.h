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

class Browser {
 public:
  Browser();

  /// Installs a new fetch result: every node selected (nodes with equal keys share one flag),
  /// cursor, offset and both filters back to the start, the search empty. The search input
  /// and search mode stay as they were.
  void Apply(std::shared_ptr<const backend::FetchResult> res);
  const std::shared_ptr<const backend::FetchResult>& Res() const { return res_; }

  /// Handles one key (ctrl+c is the caller's). In search mode every key but "esc" and
  /// "enter" goes to the search input; "q", "e", "w" are typed there.
  BrowserAction Update(const Key& key);

  /// The body: status line, column header, one page of rows (or the empty-list text). One
  /// Line per line of text; the final line break gives a last empty Line. Adjusts the
  /// scroll offset to keep the cursor on the page (page = height - 9, at least 3 rows).
  std::vector<Line> View(int width, int height);

  bool FilterMode() const { return filterMode_; }

  /// The nodes whose key is selected, in fetch order, whatever the filters hide.
  std::vector<model::Node> SelectedNodes() const;
  /// How many nodes have a selected key (equal keys count once per node).
  std::int64_t SelectedCount() const { return selectedCount_; }
  /// The counters of an export of `nodes`: Kept and the numbers of "ss" and "tls" nodes from
  /// the list, Skipped, Duplicated and Warnings from the fetch, Total 0.
  model::Stats ExportStats(const std::vector<model::Node>& nodes) const;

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
  bool matches(std::uint32_t node, std::string_view query) const;
  void setFlag(std::uint32_t keyId, bool on);
  std::string statusLine() const;

  std::shared_ptr<const backend::FetchResult> res_;
  // Per result: each node's key id (equal keys share one id), lower-cased search text,
  // service id number and type (1 "ss", 2 "tls", 0 other); per subscription its service id
  // number and traffic text.
  std::vector<std::uint32_t> keyOf_;
  std::vector<std::uint32_t> keyNodes_;     // nodes per key id
  std::string searchText_;                  // every node's search text, one after another
  std::vector<std::uint32_t> searchStart_;  // node i's text: [start[i], start[i + 1])
  std::vector<std::uint32_t> serviceOf_;
  std::vector<std::uint8_t> typeOf_;
  std::vector<std::uint32_t> subService_;
  std::vector<std::string> subTraffic_;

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
  // contains an earlier one narrows that one's list instead of walking every node; deleting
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
