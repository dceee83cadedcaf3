#pragma once
// A frame of the terminal UI as data: lines of styled spans. The views build it; the terminal
// driver draws it; the tests read it as plain text.

#include <string>
#include <string_view>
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

/// `text` (one line, no control characters) broken into lines of at most `width` display
/// cells, the lines after the first indented by `indent` spaces. Breaks at blanks and
/// between wide characters; a run of ASCII letters, digits and signs ("80x24", "Ctrl+C")
/// splits only when it is wider than a line, and a character never splits.
std::vector<std::string> Wrap(std::string_view text, int width, int indent = 0);

}  // namespace tn::tui
