#pragma once
// The result screen after an export and the warnings screen. Pure: no terminal, no threads,
// no clock; showing the file in the file manager is the caller's (platform::System).

#include <string>
#include <vector>

#include "backend/service.h"
#include "config/settings.h"
#include "model/types.h"
#include "tui/frame.h"
#include "tui/key.h"

namespace tn::tui {

/// What a key on the result screen asks of the application model.
enum class DoneAction {
  None,
  Quit,      ///< "q"
  Refetch,   ///< "r": log in and fetch again with the current settings
  Warnings,  ///< "w": show the warnings, coming back here
  Reveal,    ///< "o": show the written file in the file manager; errors are ignored
};

/// Handles one key on the result screen (ctrl+c is the caller's).
DoneAction UpdateDone(const Key& key);

/// The result screen's body for the file `path`, the export's counters and the settings of
/// the export, with the line of what changed since the last export when there is one. One
/// Line per line of text; the final line break gives a last empty Line.
std::vector<Line> DoneView(const std::string& path, const model::Stats& stats,
                           const config::Settings& settings, const std::string& changes = {});

/// What a key on the warnings screen asks of the application model.
enum class WarningsAction {
  None,
  Back,  ///< "q" or "esc": back to the screen the warnings were opened from
};

/// The warnings screen: the warnings of the last successful fetch, the failed subscriptions'
/// first, each wrapped at the width, paged like the node browser.
class WarningsScreen {
 public:
  /// Index of the first warning shown. Opening the screen sets it to 0.
  int Offset = 0;

  /// Handles one key; `res` is the last successful fetch, or null. "j"/"down" and "k"/"up"
  /// move by one warning, "pgdown"/"pgup" by the warnings of the last page drawn, "g"/"home"
  /// and "G"/"end" to the start and the end.
  WarningsAction Update(const Key& key, const backend::FetchResult* res);

  /// The body: the title with the place ("第 40–62 行，共 1,003"), and one page of warnings
  /// (page = height - 9 lines, at least 3), or "没有警告". Limits Offset so that the last
  /// page is full.
  std::vector<Line> View(const backend::FetchResult* res, int width, int height);

 private:
  int shown_ = 1;  // warnings on the last page drawn
};

/// The warnings of `res` in the order the warnings screen shows them: the failed
/// subscriptions' first (their number in `failed`, when given), then the others as they came.
std::vector<const model::Warning*> WarningsInOrder(const backend::FetchResult& res,
                                                   std::size_t* failed = nullptr);

}  // namespace tn::tui
