#pragma once
// A key press as the UI sees it: its name, compared exactly.

#include <string>

namespace tn::tui {

/// Names: "ctrl+c", "esc", "enter", "tab", "shift+tab", "up", "down", "left", "right", "home",
/// "end", "pgup", "pgdown", "backspace", "delete", "ctrl+a", "ctrl+e", "ctrl+u", "ctrl+k",
/// "ctrl+w", " " (the space bar), and a printable character as itself ("a", "G", "/", "中").
/// A bracketed paste arrives as one Key with Paste set and the pasted text as Name.
struct Key {
  std::string Name;
  bool Paste = false;
};

}  // namespace tn::tui
