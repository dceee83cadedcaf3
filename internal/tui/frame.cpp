/*
 * Turns a frame into plain text, and breaks one line of text into lines that fit a width. Wrap
 * decodes the text one code point at a time. Blanks are placed singly, runs of printable ASCII are
 * handled as whole words, and any other character is placed with its display width. The put helper
 * starts a new line when a piece would overflow; if that piece is closing punctuation, it carries
 * the wide character before it onto the new line. The flush helper trims trailing blanks and
 * indents every line after the first.
 */
#include "tui/frame.h"

#include <algorithm>

#include "base/strings.h"
#include "tui/textinput.h"

namespace tn::tui {

std::string PlainText(const Frame& frame) {
  std::string out;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i > 0) out += '\n';
    for (const Span& s : frame[i]) out += s.Text;
  }
  return out;
}

std::vector<std::string> Wrap(std::string_view text, int width, int indent) {
  // A width below 1 becomes 1, and the indent is capped at half the width so continued lines keep
  // room: width 10 with indent 8 gives an indent of 5.
  width = std::max(width, 1);
  indent = std::clamp(indent, 0, width / 2);
  std::vector<std::string> lines;
  std::string line;
  int used = 0;
  // The first line has the full width; continued lines lose the indent.
  const auto room = [&] { return lines.empty() ? width : width - indent; };
  const auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back((lines.empty() ? std::string() : std::string(indent, ' ')) + line);
    line.clear();
    used = 0;
  };
  // Punctuation that should not open a line: the character before it goes along, when
  // that is a wide one (an ASCII word before it is not split for this).
  const auto closes = [](std::string_view piece) {
    static constexpr std::string_view kClosing[] = {":",  ",",  ".",  ";",  "!",  "?",  ")",
                                                    "]",  "}",  "，", "。", "：", "；", "！",
                                                    "？", "）", "、", "」", "』", "】", "》"};
    for (std::string_view c : kClosing) {
      if (piece.starts_with(c)) return true;
    }
    return false;
  };
  const auto put = [&](std::string_view piece, int w) {
    // A line breaks only when it already holds something and the piece takes cells, so a
    // zero-width piece stays on its line and an overlong piece still goes onto an empty line.
    if (used > 0 && w > 0 && used + w > room()) {
      std::string carried;
      if (closes(piece)) {
        // This steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the line's
        // last character. It is carried only if that lead byte is non-ASCII and the character is
        // not the whole line: "中文" followed by an overflowing "，" moves "文" down with it.
        std::size_t start = line.size();
        while (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0) --start;
        if (start > 0 && static_cast<unsigned char>(line[start]) >= 0x80) {
          carried = line.substr(start);
          line.resize(start);
        }
      }
      flush();
      line = carried;
      used = DisplayWidth(carried);
    }
    line += piece;
    used += w;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t r = base::DecodeCodePoint(text, i);
    if (r == U' ') {
      // The blank that follows a break is dropped, and a blank that would overflow ends the line
      // instead of being placed.
      if (used == 0 && !lines.empty()) continue;  // no blank opens a continued line
      if (used + 1 > room()) {
        flush();
      } else {
        line += ' ';
        ++used;
      }
      continue;
    }
    if (r > U' ' && r < 0x7F) {
      while (i < text.size() && text[i] > ' ' && text[i] < 0x7F) ++i;
      const std::string_view word = text.substr(start, i - start);
      const int w = static_cast<int>(word.size());
      // A word is kept whole when it fits the room of a line (put starts a fresh line if needed);
      // only a word wider than that is placed one character at a time.
      if (w <= room() || used + w <= room()) {
        put(word, w);
      } else {
        for (char c : word) put(std::string_view(&c, 1), 1);
      }
      continue;
    }
    const std::string_view ch = text.substr(start, i - start);
    put(ch, DisplayWidth(ch));
  }
  // Empty text still yields one empty line.
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

}  // namespace tn::tui
