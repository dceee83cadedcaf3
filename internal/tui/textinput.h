#pragma once
// A single-line text input: value, cursor, character limit, password echo, placeholder, and a
// width in display cells with horizontal scrolling. Display widths come from utf8proc, so wide
// (Chinese) characters take two cells.

#include <cstddef>
#include <string>

#include "tui/frame.h"
#include "tui/key.h"

namespace tn::tui {

class TextInput {
 public:
  std::string Prompt = "> ";
  std::string Placeholder;
  int Width = 0;                 ///< cells for the value; 0 means no limit
  std::size_t CharLimit = 0;     ///< characters (code points); 0 means no limit
  bool Password = false;         ///< echo every character as "•"
  Style PromptStyle = Style::Plain;
  Style TextStyle = Style::Plain;

  const std::string& Value() const { return value_; }
  /// Replaces the value (cut to CharLimit) and puts the cursor at its end.
  void SetValue(std::string value);
  /// Cursor position in characters, 0..length.
  std::size_t Cursor() const { return cursor_; }
  void SetCursor(std::size_t pos);

  bool Focused() const { return focused_; }
  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }

  /// Handles an editing key while focused: printable characters and pastes insert (a paste
  /// without one final line break, CR LF, LF or CR; other breaks become blanks), "left",
  /// "right", "home", "end", "ctrl+a", "ctrl+e" move, "backspace", "delete", "ctrl+u",
  /// "ctrl+k", "ctrl+w" delete. Returns true when the key was taken (the value or the cursor
  /// may have changed); false for keys it does not handle (enter, tab, esc, up, down, ...).
  bool Update(const Key& key);

  /// The prompt and the visible part of the value (or the placeholder when empty), with the
  /// cursor shown as a reversed cell while focused. One line.
  Line View() const;

 private:
  std::string value_;
  std::size_t cursor_ = 0;  // in characters
  bool focused_ = false;
  mutable std::size_t offset_ = 0;  // first shown character when the value is wider than Width
};

/// Display width of UTF-8 text in terminal cells (utf8proc; wide characters count 2).
int DisplayWidth(std::string_view text);

}  // namespace tn::tui
