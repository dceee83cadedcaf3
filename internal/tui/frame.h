#pragma once
// A frame of the terminal UI as data: lines of styled spans. The views build it; the terminal
// driver draws it; the tests read it as plain text.

#include <string>
#include <vector>

namespace tn::tui {

/// The five shared styles, and text without attributes.
enum class Style {
  Plain,
  Title,  ///< bold, colour 205
  Dim,    ///< colour 241
  Focus,  ///< bold, colour 212
  Error,  ///< colour 196
  Ok,     ///< colour 42
  Cursor, ///< reverse video: the text cursor of a focused input
};

struct Span {
  std::string Text;  ///< UTF-8, no line feeds
  Style St = Style::Plain;
};

using Line = std::vector<Span>;
using Frame = std::vector<Line>;

/// The frame as text: each line's spans joined, lines joined by "\n".
std::string PlainText(const Frame& frame);

}  // namespace tn::tui
