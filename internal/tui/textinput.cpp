/*
 * Keeps a one-line value as UTF-8 while cursor_ and offset_ count code points: each edit decodes
 * the value to UTF-32, changes it and encodes it back. sanitize() strips line breaks and control
 * characters from anything set or pasted. Update applies one key and reports whether it was taken.
 * View clamps the cursor and picks a window of the value that fits Width cells by utf8proc widths.
 * It keeps the window's start in the mutable offset_, so between renders the window moves only as
 * far as the cursor needs.
 */
#include "tui/textinput.h"

#include <utf8proc.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace tn::tui {
namespace {

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(base::DecodeCodePoint(s, i));
  return out;
}

std::string encode(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t r : codePoints) base::AppendCodePoint(out, r);
  return out;
}

// utf8proc gives a negative width for some code points; these take no cell here.
int codePointWidth(char32_t r) {
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

bool isSpace(char32_t r) { return r == U' ' || r == U'\t' || r == U'\u3000'; }

// Typed or pasted text as it may stand in a single line: tabs and line breaks become one
// space each (a CR LF pair one space), other control characters are dropped.
std::u32string sanitize(std::string_view text) {
  std::u32string out;
  const std::u32string codePoints = decode(text);
  for (std::size_t i = 0; i < codePoints.size(); ++i) {
    const char32_t r = codePoints[i];
    // The CR of a CR LF pair is skipped and its LF becomes the one space: "a\r\nb" gives "a b".
    if (r == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') continue;
    if (r == U'\t' || r == U'\n' || r == U'\r') {
      out.push_back(U' ');
    } else if (!isControl(r)) {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int w = 0;
  for (std::size_t i = 0; i < text.size();) w += codePointWidth(base::DecodeCodePoint(text, i));
  return w;
}

void TextInput::SetValue(std::string value) {
  std::u32string codePoints = sanitize(value);
  // The cut counts code points, and the cursor lands after the last kept one.
  if (CharLimit > 0 && codePoints.size() > CharLimit) codePoints.resize(CharLimit);
  value_ = encode(codePoints);
  cursor_ = codePoints.size();
}

void TextInput::SetCursor(std::size_t pos) { cursor_ = std::min(pos, decode(value_).size()); }

bool TextInput::Update(const Key& key) {
  std::u32string codePoints = decode(value_);
  cursor_ = std::min(cursor_, codePoints.size());
  const auto commit = [&] { value_ = encode(codePoints); };
  const auto insert = [&](std::u32string text) {
    if (CharLimit > 0) {
      // With CharLimit 5 and 3 code points, room is 2, so a 4-character paste keeps its first 2.
      // Room is 0 at or past the limit, and the key still counts as taken.
      const std::size_t room = codePoints.size() < CharLimit ? CharLimit - codePoints.size() : 0;
      if (text.size() > room) text.resize(room);
    }
    codePoints.insert(cursor_, text);
    cursor_ += text.size();
    commit();
  };

  if (key.Paste) {
    // A copied line often brings its line break along; in a one-line field it would be a
    // blank at the end (and a wrong password). Anything else pasted stays as it was.
    std::string_view text = key.Name;
    // Only one final break goes: "a\n\n" keeps "a\n", which sanitize turns into "a ".
    if (text.ends_with("\r\n")) {
      text.remove_suffix(2);
    } else if (text.ends_with('\n') || text.ends_with('\r')) {
      text.remove_suffix(1);
    }
    insert(sanitize(text));
    return true;
  }
  const std::string& k = key.Name;
  if (k == "left") {
    if (cursor_ > 0) --cursor_;
  } else if (k == "right") {
    if (cursor_ < codePoints.size()) ++cursor_;
  } else if (k == "home" || k == "ctrl+a") {
    cursor_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    cursor_ = codePoints.size();
  } else if (k == "backspace") {
    if (cursor_ > 0) {
      codePoints.erase(cursor_ - 1, 1);
      --cursor_;
      commit();
    }
  } else if (k == "delete") {
    if (cursor_ < codePoints.size()) {
      codePoints.erase(cursor_, 1);
      commit();
    }
  } else if (k == "ctrl+u") {
    codePoints.erase(0, cursor_);
    cursor_ = 0;
    commit();
  } else if (k == "ctrl+k") {
    codePoints.erase(cursor_);
    commit();
  } else if (k == "ctrl+w") {
    // The word before the cursor and the blanks after it. A password has no words to show,
    // so the whole text before the cursor goes.
    std::size_t start = cursor_;
    if (Password) {
      start = 0;
    } else {
      while (start > 0 && isSpace(codePoints[start - 1])) --start;
      while (start > 0 && !isSpace(codePoints[start - 1])) --start;
    }
    // With "foo bar  " and the cursor at the end, the first loop passes the two blanks and the
    // second passes "bar", leaving "foo ".
    codePoints.erase(start, cursor_ - start);
    cursor_ = start;
    commit();
  } else {
    // Any other name counts as typed text only when it decodes to exactly one non-control code
    // point; a name of several characters returns false so the caller can handle it.
    const std::u32string typed = decode(k);
    if (typed.size() != 1 || isControl(typed[0])) return false;
    insert(typed);
  }
  return true;
}

Line TextInput::View() const {
  Line line;
  if (!Prompt.empty()) line.push_back({Prompt, PromptStyle});

  const std::u32string codePoints = decode(value_);
  const std::size_t cursor = std::min(cursor_, codePoints.size());
  if (codePoints.empty()) {
    std::u32string ph = decode(Placeholder);
    // The placeholder is cut to the whole characters that fit in Width cells.
    if (Width > 0) {
      int w = 0;
      std::size_t n = 0;
      while (n < ph.size() && w + codePointWidth(ph[n]) <= Width) w += codePointWidth(ph[n++]);
      ph.resize(n);
    }
    if (focused_) {
      // A focused empty field draws its cursor on the first placeholder character, or on a blank
      // cell when there is no placeholder.
      const std::u32string first = ph.empty() ? std::u32string(U" ") : ph.substr(0, 1);
      line.push_back({encode(first), Style::Cursor});
      if (ph.size() > 1) line.push_back({encode(std::u32string_view(ph).substr(1)), Style::Dim});
    } else if (!ph.empty()) {
      line.push_back({encode(ph), Style::Dim});
    }
    return line;
  }

  // Password echo measures the bullet, not the hidden character.
  const auto shown = [&](std::size_t i) { return Password ? U'\u2022' : codePoints[i]; };
  // The cell after the last character, where a cursor at the end sits, counts as one.
  const auto cellsOf = [&](std::size_t i) { return i < codePoints.size() ? codePointWidth(shown(i)) : 1; };

  // Scroll so that the cursor cell is inside the window and the window is as full as it can be.
  std::size_t from = std::min(offset_, cursor);
  std::size_t to = codePoints.size();
  // First the start moves right until the text before the cursor plus the cursor cell fits. With
  // Width 10, two-cell characters, cursor 6 and start 0, the sums are 14, then 12, then 10, so
  // characters 2 to 6 show.
  if (Width > 0) {
    const auto span = [&](std::size_t a, std::size_t b) {  // cells of [a, b)
      int w = 0;
      for (std::size_t i = a; i < b; ++i) w += codePointWidth(shown(i));
      return w;
    };
    while (from < cursor && span(from, cursor) + cellsOf(cursor) > Width) ++from;
    // Then the start moves left while everything from it to the end still fits, plus one cell for
    // a cursor at the end, so deleting near the end fills the window again.
    const int tail = cursor == codePoints.size() ? 1 : 0;
    while (from > 0 && span(from - 1, codePoints.size()) + tail <= Width) --from;
    int w = 0;
    to = from;
    while (to < codePoints.size() && w + codePointWidth(shown(to)) <= Width) w += codePointWidth(shown(to++));
    // The cursor's own character is shown even when it is wider than the room left.
    to = std::max(to, std::min(cursor + 1, codePoints.size()));
  }
  offset_ = from;

  std::u32string text;
  for (std::size_t i = from; i < to; ++i) text.push_back(shown(i));
  if (!focused_) {
    line.push_back({encode(text), TextStyle});
    return line;
  }
  const std::size_t at = cursor - from;
  if (at > 0) line.push_back({encode(std::u32string_view(text).substr(0, at)), TextStyle});
  if (cursor < codePoints.size()) {
    line.push_back({encode(std::u32string_view(text).substr(at, 1)), Style::Cursor});
    if (at + 1 < text.size()) {
      line.push_back({encode(std::u32string_view(text).substr(at + 1)), TextStyle});
    }
  } else {
    // A cursor past the last character is drawn as a blank cell in cursor style.
    line.push_back({" ", Style::Cursor});
  }
  return line;
}

}  // namespace tn::tui
