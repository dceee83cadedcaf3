#include "terminal/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>

#include "base/strings.h"
#include "tui/textinput.h"

namespace tn::terminal {
namespace {

// Codes of our own for the bracketed-paste markers, above every code curses hands out.
constexpr int kPasteStart = KEY_MAX + 1;
constexpr int kPasteEnd = KEY_MAX + 2;
// A lone Esc is told from an escape sequence by this delay.
constexpr int kEscDelayMs = 25;

constexpr const char kPasteOn[] = "\x1b[?2004h";
constexpr const char kPasteOff[] = "\x1b[?2004l";

// What a signal handler writes and sets to give the terminal back: prepared while the
// terminal is set up, read only by the handlers (which may use nothing but write,
// tcsetattr, sigaction, raise and _exit).
char gRestore[512];
std::size_t gRestoreLen = 0;
struct termios gSavedTermios;
bool gHaveTermios = false;
// The signals that end the process outright, and those that ask the UI to end: SIGTERM,
// and SIGHUP when the terminal window closes. The UI then lets a running export finish its
// file, so that no temporary file is left behind, and gives the terminal back.
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction gOldActions[std::size(kFatalSignals) + std::size(kStopSignals)];
int gStopPipe[2] = {-1, -1};
volatile std::sig_atomic_t gStops = 0;

int exitCodeOf(int sig) { return sig == SIGHUP ? 129 : 130; }

void restoreTerminal() {
  if (gRestoreLen > 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, gRestore, gRestoreLen);
    (void)ignored;
  }
  if (gHaveTermios) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
}

void restoreOnSignal(int sig) {
  restoreTerminal();
  // SA_RESETHAND has put the default action back: raise the signal again to die of it.
  ::raise(sig);
}

void stopOnSignal(int sig) {
  const int saved = errno;
  if (gStops != 0) {
    // The second request: whatever the UI is doing, end now.
    restoreTerminal();
    ::_exit(exitCodeOf(sig));
  }
  gStops = 1;
  const auto byte = static_cast<unsigned char>(sig);
  if (gStopPipe[1] >= 0) {
    ssize_t ignored = ::write(gStopPipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

// Every signal the terminal handles, fatal ones first.
template <class F>
void forEachSignal(F f) {
  std::size_t i = 0;
  for (int sig : kFatalSignals) f(sig, gOldActions[i++]);
  for (int sig : kStopSignals) f(sig, gOldActions[i++]);
}

void appendRestore(const char* s) {
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  const std::size_t n = std::strlen(s);
  if (gRestoreLen + n >= sizeof gRestore) return;
  std::memcpy(gRestore + gRestoreLen, s, n);
  gRestoreLen += n;
}

const char* capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

void writeAll(const char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Characters need a UTF-8 locale to reach the screen whole. Use the user's; when it is not
// UTF-8 (for example an unset LANG), the built-in C.UTF-8.
void chooseLocale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

// The palette number of a style's colour and its nearest colour on 8- and 16-colour terminals.
struct Colour {
  short c256, c16, c8;
};
Colour colourOf(tui::Style s) {
  switch (s) {
    case tui::Style::Title:
      return {205, 13, COLOR_MAGENTA};
    case tui::Style::Dim:
      return {241, 8, -1};
    case tui::Style::Focus:
      return {212, 13, COLOR_MAGENTA};
    case tui::Style::Error:
      return {196, 9, COLOR_RED};
    case tui::Style::Ok:
      return {42, 2, COLOR_GREEN};
    default:
      return {-1, -1, -1};
  }
}

}  // namespace

std::string KeyName(int code, bool isKeyCode) {
  if (isKeyCode) {
    switch (code) {
      case KEY_UP:
        return "up";
      case KEY_DOWN:
        return "down";
      case KEY_LEFT:
        return "left";
      case KEY_RIGHT:
        return "right";
      // xterm's terminfo names ESC [1~ and ESC [4~, which tmux and the Linux console send
      // for Home and End, Find and Select.
      case KEY_HOME:
      case KEY_A1:
      case KEY_FIND:
        return "home";
      case KEY_END:
      case KEY_C1:
      case KEY_SELECT:
        return "end";
      case KEY_PPAGE:
      case KEY_A3:
        return "pgup";
      case KEY_NPAGE:
      case KEY_C3:
        return "pgdown";
      case KEY_BTAB:
        return "shift+tab";
      case KEY_DC:
        return "delete";
      case KEY_IC:
        return "insert";
      case KEY_BACKSPACE:
        return "backspace";
      case KEY_ENTER:
        return "enter";
      default:
        break;
    }
    if (code >= KEY_F(1) && code <= KEY_F(63)) return "f" + std::to_string(code - KEY_F0);
    // Other keys (shifted or with Ctrl or Alt) keep curses' own name, which no binding uses.
    const char* name = keyname(code);
    return name != nullptr ? name : "";
  }
  switch (code) {
    case '\r':
    case '\n':
      return "enter";
    case '\t':
      return "tab";
    case 27:
      return "esc";
    case 127:
    case 8:
      return "backspace";
    case 0:
      return "ctrl+@";
    default:
      break;
  }
  if (code >= 1 && code <= 26) return std::string("ctrl+") + static_cast<char>('a' + code - 1);
  if (code >= 28 && code <= 31) return std::string("ctrl+") + static_cast<char>('@' + code);
  if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code > 0x10FFFF) return "";
  std::string out;
  base::AppendCodePoint(out, static_cast<char32_t>(code));
  return out;
}

std::string SequenceKey(std::string_view seq) {
  struct Known {
    std::string_view seq;
    const char* key;
  };
  static constexpr Known kKnown[] = {
      {"[H", "home"},      {"OH", "home"},  {"[1~", "home"},   {"[7~", "home"},   {"[F", "end"},
      {"OF", "end"},       {"[4~", "end"},  {"[8~", "end"},    {"[A", "up"},      {"OA", "up"},
      {"[B", "down"},      {"OB", "down"},  {"[C", "right"},   {"OC", "right"},   {"[D", "left"},
      {"OD", "left"},      {"[5~", "pgup"}, {"[6~", "pgdown"}, {"[2~", "insert"}, {"[3~", "delete"},
      {"[Z", "shift+tab"},
  };
  for (const Known& k : kKnown) {
    if (k.seq == seq) return k.key;
  }
  return "";
}

Look LookOf(tui::Style style, int colours) {
  Look look;
  switch (style) {
    case tui::Style::Plain:
      return look;
    case tui::Style::Cursor:
      look.Reverse = true;
      return look;
    case tui::Style::Title:
    case tui::Style::Focus:
      look.Bold = true;
      break;
    default:
      break;
  }
  if (colours < 0) return look;
  const Colour c = colourOf(style);
  look.Colour = colours >= 256 ? c.c256 : colours >= 16 ? c.c16 : c.c8;
  if (style == tui::Style::Dim && colours < 16) look.Dim = true;
  return look;
}

int Terminal::StopFd() const { return gStopPipe[0]; }

int Terminal::TakeStop() {
  int code = 0;
  unsigned char buf[16];
  ssize_t n = 0;
  while (gStopPipe[0] >= 0 && (n = ::read(gStopPipe[0], buf, sizeof buf)) > 0) {
    code = exitCodeOf(buf[n - 1]);
  }
  return code;
}

base::Result<std::unique_ptr<Terminal>> Terminal::Open(const TerminalOptions& options) {
  std::unique_ptr<Terminal> t(new Terminal(options));
  if (base::Status s = t->start(); !s) return std::unexpected(s.error());
  return t;
}

base::Status Terminal::start() {
  chooseLocale();
  gHaveTermios = ::tcgetattr(STDIN_FILENO, &gSavedTermios) == 0;
  // The dispositions from before curses (which adds handlers of its own) come back at the end.
  forEachSignal([](int sig, struct sigaction& old) { ::sigaction(sig, nullptr, &old); });
  SCREEN* sp = newterm(nullptr, stdout, stdin);
  if (sp == nullptr) {
    const char* term = std::getenv("TERM");
    return base::Fail(std::string("无法初始化终端（TERM=") + (term ? term : "") + "）");
  }
  if (capability("cup") == nullptr) {
    // A terminal that cannot place the cursor (TERM=dumb) cannot show a full-screen UI.
    endwin();
    delscreen(sp);
    forEachSignal([](int sig, struct sigaction& old) { ::sigaction(sig, &old, nullptr); });
    const char* term = std::getenv("TERM");
    return base::Fail(std::string("终端不支持全屏界面（TERM=") + (term ? term : "") + "）");
  }
  screen_ = sp;
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  curs_set(0);
  define_key("\x1b[200~", kPasteStart);
  define_key("\x1b[201~", kPasteEnd);

  if (options_.Color) colours_ = 0;
  if (options_.Color && has_colors()) {
    start_color();
    use_default_colors();
    colours_ = COLORS;
    for (tui::Style s : {tui::Style::Title, tui::Style::Dim, tui::Style::Focus, tui::Style::Error,
                         tui::Style::Ok}) {
      const Colour c = colourOf(s);
      const short fg = COLORS >= 256 ? c.c256 : COLORS >= 16 ? c.c16 : c.c8;
      init_pair(static_cast<short>(s), fg, -1);
    }
  }

  // What a fatal signal must undo: paste mode, the alternate screen, the hidden cursor and any
  // attribute; and the terminal modes, restored from gSavedTermios.
  gRestoreLen = 0;
  appendRestore(kPasteOff);
  appendRestore(capability("sgr0"));
  appendRestore(capability("rmkx"));
  if (options_.AltScreen) appendRestore(capability("rmcup"));
  appendRestore(capability("cnorm"));
  struct sigaction sa {};
  sa.sa_handler = restoreOnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  gStops = 0;
  if (gStopPipe[0] < 0 && ::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    gStopPipe[0] = gStopPipe[1] = -1;  // the stop signals keep curses' handling then
  }
  if (gStopPipe[0] >= 0) {
    struct sigaction stop {};
    stop.sa_handler = stopOnSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : kStopSignals) sigaddset(&stop.sa_mask, sig);
    stop.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) ::sigaction(sig, &stop, nullptr);
  }

  // The first update writes the terminal's set-up, the alternate screen included.
  refresh();
  if (!options_.AltScreen) {
    // curses always enters the alternate screen; leave it at once and draw on the normal one.
    if (const char* rmcup = capability("rmcup")) writeAll(rmcup);
    clearok(curscr, TRUE);
  }
  writeAll(kPasteOn);
  return {};
}

Terminal::~Terminal() {
  if (screen_ == nullptr) return;
  writeAll(kPasteOff);
  curs_set(1);
  endwin();
  if (!options_.AltScreen) {
    // curses leaves the cursor on the bottom row; the shell continues below the last frame.
    const std::string below = "\x1b[" + std::to_string(lastRow_ + 1) + ";1H\r\n";
    writeAll(below.c_str());
  }
  delscreen(static_cast<SCREEN*>(screen_));
  forEachSignal([](int sig, struct sigaction& old) { ::sigaction(sig, &old, nullptr); });
  gRestoreLen = 0;
  if (gHaveTermios) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
}

int Terminal::Width() const { return COLS; }
int Terminal::Height() const { return LINES; }

std::vector<tui::Msg> Terminal::ReadInput() {
  std::vector<tui::Msg> out;
  wint_t ch = 0;
  for (;;) {
    const int rc = wget_wch(stdscr, &ch);
    if (rc == ERR) break;
    const int code = static_cast<int>(ch);
    if (rc == KEY_CODE_YES && code == KEY_RESIZE) {
      out.emplace_back(tui::Resize{COLS, LINES});
      continue;
    }
    if (rc == KEY_CODE_YES && code == kPasteEnd) continue;
    if (rc == KEY_CODE_YES && code == kPasteStart) {
      // The pasted text up to the end marker; a paste that never ends stops after a pause.
      std::string text;
      wtimeout(stdscr, 200);
      for (;;) {
        const int r = wget_wch(stdscr, &ch);
        if (r == ERR || (r == KEY_CODE_YES && static_cast<int>(ch) == kPasteEnd)) break;
        if (r == KEY_CODE_YES) continue;
        base::AppendCodePoint(text, static_cast<char32_t>(ch == '\r' ? '\n' : ch));
      }
      nodelay(stdscr, TRUE);
      out.emplace_back(tui::Key{text, true});
      continue;
    }
    if (rc == OK && code == 27) {
      // Esc that something follows at once is Alt with that key, or a sequence curses does
      // not know (its bytes are dropped rather than typed).
      wint_t next = 0;
      const int r = wget_wch(stdscr, &next);
      if (r == ERR) {
        out.emplace_back(tui::Key{"esc"});
      } else if (r == OK && (next == '[' || next == 'O')) {
        // A sequence curses does not know for this TERM: the usual Home and End forms (and a
        // few more) are named all the same; the bytes of others are dropped, not typed.
        std::string seq(1, static_cast<char>(next));
        while (seq.size() < 16 && wget_wch(stdscr, &next) == OK) {
          seq.push_back(next < 0x80 ? static_cast<char>(next) : '?');
          if (next >= 0x40 && next <= 0x7E) break;
        }
        std::string name = SequenceKey(seq);
        if (!name.empty()) out.emplace_back(tui::Key{std::move(name)});
      } else {
        const std::string name = KeyName(static_cast<int>(next), r == KEY_CODE_YES);
        out.emplace_back(tui::Key{"alt+" + name});
      }
      continue;
    }
    const std::string name = KeyName(code, rc == KEY_CODE_YES);
    if (!name.empty()) out.emplace_back(tui::Key{name});
  }
  return out;
}

int Terminal::attrOf(tui::Style style) const {
  const Look look = LookOf(style, colours_);
  int attr = A_NORMAL;
  if (look.Bold) attr |= A_BOLD;
  if (look.Dim) attr |= A_DIM;
  if (look.Reverse) attr |= A_REVERSE;
  if (look.Colour >= 0 && colours_ > 0) {
    attr |= static_cast<int>(COLOR_PAIR(static_cast<short>(style)));
  }
  return attr;
}

void Terminal::Draw(const tui::Frame& frame) {
  werase(stdscr);
  const int rows = std::min<int>(LINES, static_cast<int>(frame.size()));
  for (int y = 0; y < rows; ++y) {
    int x = 0;
    wmove(stdscr, y, 0);
    for (const tui::Span& span : frame[static_cast<std::size_t>(y)]) {
      wattrset(stdscr, attrOf(span.St));
      std::string cell;
      for (std::size_t i = 0; i < span.Text.size();) {
        char32_t r = base::DecodeCodePoint(span.Text, i);
        // Control characters from outside text never reach the terminal as such.
        if (r < 0x20 || (r >= 0x7F && r < 0xA0)) r = U'?';
        cell.clear();
        base::AppendCodePoint(cell, r);
        const int w = tui::DisplayWidth(cell);
        if (x + w > COLS) break;
        waddnstr(stdscr, cell.data(), static_cast<int>(cell.size()));
        x += w;
      }
    }
    wattrset(stdscr, A_NORMAL);
    lastRow_ = y;
  }
  wnoutrefresh(stdscr);
  doupdate();
}

}  // namespace tn::terminal
