#pragma once
// The terminal: the only code that includes curses. It prepares the terminal (raw keys,
// keypad, bracketed paste, the alternate screen, colours), reads and names keys, reports the
// window size, draws frames, and restores the terminal when it goes away, also when the
// process dies of a fatal signal.

#include <memory>
#include <vector>

#include "base/error.h"
#include "tui/frame.h"
#include "tui/key.h"
#include "tui/model.h"

namespace tn::terminal {

struct TerminalOptions {
  bool AltScreen = true;  ///< draw on the terminal's alternate screen
  bool Color = true;      ///< 256-colour styles (reduced on terminals with fewer colours)
};

class Terminal {
 public:
  /// Prepares the terminal on standard input and output. Fails when the terminal type is
  /// unknown or the terminal cannot be set up.
  static base::Result<std::unique_ptr<Terminal>> Open(const TerminalOptions& options);
  /// Restores the terminal as it was.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// The file descriptor to wait on for input.
  int InputFd() const { return 0; }
  /// Every key press and size change that is waiting, in order; empty when there is none.
  /// A lone Esc is told from the start of a key sequence by a short delay.
  std::vector<tui::Msg> ReadInput();
  /// Draws the frame, cutting lines at the right edge and below the last row.
  void Draw(const tui::Frame& frame);
  int Width() const;
  int Height() const;

 private:
  explicit Terminal(const TerminalOptions& options) : options_(options) {}
  base::Status start();
  int attrOf(tui::Style style) const;

  TerminalOptions options_;
  void* screen_ = nullptr;  // SCREEN*
  bool colors_ = false;
  int lastRow_ = 0;  // last row drawn, for leaving the cursor below the UI on the normal screen
};

/// The name of a key as curses reports it: `isKeyCode` for KEY_* codes, else a character.
/// Empty for codes that have no name.
std::string KeyName(int code, bool isKeyCode);

}  // namespace tn::terminal
