#pragma once
// The terminal: the only code that includes curses. It prepares the terminal (raw keys,
// keypad, bracketed paste, the alternate screen, colours), reads and names keys, reports the
// window size, draws frames, and restores the terminal when it goes away, also when the
// process dies of a fatal signal. SIGTERM, SIGHUP and SIGINT become a request to end (a
// second one ends the process at once, the terminal restored).

#include <memory>
#include <string>
#include <string_view>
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
  /// The file descriptor that becomes readable when SIGTERM, SIGHUP or SIGINT arrives.
  int StopFd() const;
  /// The exit code that an arrived request to end asks for (SIGHUP 129, the others 130), or
  /// 0 when none arrived since the last call.
  int TakeStop();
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
  int colours_ = -1;        // colours in use; -1 when off
  int lastRow_ = 0;  // last row drawn, for leaving the cursor below the UI on the normal screen
};

/// The name of a key as curses reports it: `isKeyCode` for KEY_* codes, else a character.
/// Empty for codes that have no name.
std::string KeyName(int code, bool isKeyCode);

/// The key of an escape sequence that curses did not take as a key, given from the byte
/// after Esc to its final byte ("[1~", "OH"): the usual forms of Home, End, the arrows, the
/// page keys, Insert, Delete and Shift+Tab, whatever TERM says. Empty for other sequences.
std::string SequenceKey(std::string_view seq);

/// How a style is drawn: attributes and a palette colour (-1: the terminal's own).
struct Look {
  bool Bold = false;
  bool Dim = false;
  bool Reverse = false;
  short Colour = -1;
  bool operator==(const Look&) const = default;
};
/// The look of `style` on a terminal with `colours` colours; `colours` < 0 when colours are
/// off (NO_COLOR, --no-color: plain text stays plain). With fewer than 16 colours the dim
/// text has no grey to use and takes the terminal's dim attribute.
Look LookOf(tui::Style style, int colours);

}  // namespace tn::terminal
