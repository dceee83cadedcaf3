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
  for (std::size_t i = 0; i < s.size();) out.push_back(base::DecodeRune(s, i));
  return out;
}

std::string encode(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) base::AppendRune(out, r);
  return out;
}

int runeWidth(char32_t r) {
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }

bool isSpace(char32_t r) { return r == U' ' || r == U'\t' || r == U'\u3000'; }

// Typed or pasted text as it may stand in a single line: tabs and line breaks become one
// space each (a CR LF pair one space), other control characters are dropped.
std::u32string sanitize(std::string_view text) {
  std::u32string out;
  const std::u32string runes = decode(text);
  for (std::size_t i = 0; i < runes.size(); ++i) {
    const char32_t r = runes[i];
    if (r == U'\r' && i + 1 < runes.size() && runes[i + 1] == U'\n') continue;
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
  for (std::size_t i = 0; i < text.size();) w += runeWidth(base::DecodeRune(text, i));
  return w;
}

void TextInput::SetValue(std::string value) {
  std::u32string runes = sanitize(value);
  if (CharLimit > 0 && runes.size() > CharLimit) runes.resize(CharLimit);
  value_ = encode(runes);
  cursor_ = runes.size();
}

void TextInput::SetCursor(std::size_t pos) { cursor_ = std::min(pos, decode(value_).size()); }

bool TextInput::Update(const Key& key) {
  std::u32string runes = decode(value_);
  cursor_ = std::min(cursor_, runes.size());
  const auto commit = [&] { value_ = encode(runes); };
  const auto insert = [&](std::u32string text) {
    if (CharLimit > 0) {
      const std::size_t room = runes.size() < CharLimit ? CharLimit - runes.size() : 0;
      if (text.size() > room) text.resize(room);
    }
    runes.insert(cursor_, text);
    cursor_ += text.size();
    commit();
  };

  if (key.Paste) {
    // A copied line often brings its line break along; in a one-line field it would be a
    // blank at the end (and a wrong password). Anything else pasted stays as it was.
    std::string_view text = key.Name;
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
    if (cursor_ < runes.size()) ++cursor_;
  } else if (k == "home" || k == "ctrl+a") {
    cursor_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    cursor_ = runes.size();
  } else if (k == "backspace") {
    if (cursor_ > 0) {
      runes.erase(cursor_ - 1, 1);
      --cursor_;
      commit();
    }
  } else if (k == "delete") {
    if (cursor_ < runes.size()) {
      runes.erase(cursor_, 1);
      commit();
    }
  } else if (k == "ctrl+u") {
    runes.erase(0, cursor_);
    cursor_ = 0;
    commit();
  } else if (k == "ctrl+k") {
    runes.erase(cursor_);
    commit();
  } else if (k == "ctrl+w") {
    // The word before the cursor and the blanks after it. A password has no words to show,
    // so the whole text before the cursor goes.
    std::size_t start = cursor_;
    if (Password) {
      start = 0;
    } else {
      while (start > 0 && isSpace(runes[start - 1])) --start;
      while (start > 0 && !isSpace(runes[start - 1])) --start;
    }
    runes.erase(start, cursor_ - start);
    cursor_ = start;
    commit();
  } else {
    const std::u32string typed = decode(k);
    if (typed.size() != 1 || isControl(typed[0])) return false;
    insert(typed);
  }
  return true;
}

Line TextInput::View() const {
  Line line;
  if (!Prompt.empty()) line.push_back({Prompt, PromptStyle});

  const std::u32string runes = decode(value_);
  const std::size_t cursor = std::min(cursor_, runes.size());
  if (runes.empty()) {
    std::u32string ph = decode(Placeholder);
    if (Width > 0) {
      int w = 0;
      std::size_t n = 0;
      while (n < ph.size() && w + runeWidth(ph[n]) <= Width) w += runeWidth(ph[n++]);
      ph.resize(n);
    }
    if (focused_) {
      const std::u32string first = ph.empty() ? std::u32string(U" ") : ph.substr(0, 1);
      line.push_back({encode(first), Style::Cursor});
      if (ph.size() > 1) line.push_back({encode(std::u32string_view(ph).substr(1)), Style::Dim});
    } else if (!ph.empty()) {
      line.push_back({encode(ph), Style::Dim});
    }
    return line;
  }

  const auto shown = [&](std::size_t i) { return Password ? U'\u2022' : runes[i]; };
  const auto cellsOf = [&](std::size_t i) { return i < runes.size() ? runeWidth(shown(i)) : 1; };

  // Scroll so that the cursor cell is inside the window and the window is as full as it can be.
  std::size_t from = std::min(offset_, cursor);
  std::size_t to = runes.size();
  if (Width > 0) {
    const auto span = [&](std::size_t a, std::size_t b) {  // cells of [a, b)
      int w = 0;
      for (std::size_t i = a; i < b; ++i) w += runeWidth(shown(i));
      return w;
    };
    while (from < cursor && span(from, cursor) + cellsOf(cursor) > Width) ++from;
    const int tail = cursor == runes.size() ? 1 : 0;
    while (from > 0 && span(from - 1, runes.size()) + tail <= Width) --from;
    int w = 0;
    to = from;
    while (to < runes.size() && w + runeWidth(shown(to)) <= Width) w += runeWidth(shown(to++));
    to = std::max(to, std::min(cursor + 1, runes.size()));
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
  if (cursor < runes.size()) {
    line.push_back({encode(std::u32string_view(text).substr(at, 1)), Style::Cursor});
    if (at + 1 < text.size()) {
      line.push_back({encode(std::u32string_view(text).substr(at + 1)), TextStyle});
    }
  } else {
    line.push_back({" ", Style::Cursor});
  }
  return line;
}

}  // namespace tn::tui
