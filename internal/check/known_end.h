#pragma once
// The end of a text, known and parsed before the text is written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tn::check {

/// The last part of a text, known before the rest is written: a top-level block list under a
/// plain key ("rules:\n  - a\n  - b\n") that ends the text, with libyaml's events of its
/// entries from the second one on, read behind the key line (as the second half of a long
/// text cut there is read). A check of a growing text whose writer marks where this end
/// starts (GrowingText::MarkEnd) takes those events instead of parsing that part again,
/// when the text ends with exactly these bytes: the same events and findings as a whole
/// read. A text that does not is read whole.
struct KnownEnd {
  std::string_view Text;
  std::string_view KeyLine;  ///< "rules:\n"
  std::size_t Cut = 0;       ///< where the second entry starts in Text
  std::size_t Column = 0;    ///< the column of the list's entries
  std::string_view Events;   ///< the entries' events from the cut on, packed
};

/// Reads `text` as a KnownEnd; nothing when it is none (not a top-level block list under a
/// plain key, fewer than two entries, or not YAML). The packed events go to `events`; the
/// result's views point into `text` and `events`.
std::optional<KnownEnd> ReadKnownEnd(std::string_view text, std::string& events);

}  // namespace tn::check
