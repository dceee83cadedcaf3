/*
 * UTF-8 text helpers that step through bytes with Utf8Width from the header, treating each invalid
 * byte as one unit that decodes to U+FFFD. DecodeCodePoint serves TrimSpace, Quote and the
 * terminal cleaners, while Clip and ToValidUtf8 work on widths alone. Quote uses utf8proc's
 * Unicode categories to decide which characters stay as they are.
 */
#include "base/strings.h"

#include "base/redact.h"

#include <utf8proc.h>

namespace tn::base {
namespace {

// The range check adds U+2000..U+200A; anything else, U+200B included, is not white space.
bool isSpaceCodePoint(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}


// Letters, marks, numbers, punctuation, symbols and the ASCII space print as they are; other
// separators such as U+00A0 and control, format, private-use and unassigned code points are
// escaped by Quote.
bool isPrintCodePoint(char32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Utf8Width has already rejected overlong forms, surrogates and values past U+10FFFF, so the
// switch only masks and shifts: C3 A9 gives (3 << 6) | 0x29 = 0xE9. An invalid sequence keeps
// 0xFFFD and advances one byte.
char32_t DecodeCodePoint(std::string_view s, std::size_t& i) {
  const std::size_t w = Utf8Width(s, i);
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  char32_t r = 0xFFFD;
  switch (w) {
    case 1: r = b(0); break;
    case 2: r = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: r = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    case 4:
      r = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      break;
    default: break;
  }
  i += w == 0 ? 1 : w;
  return r;
}

void AppendCodePoint(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t w = Utf8Width(s, i);
    if (w == 0) return false;
    i += w;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t w = Utf8Width(s, i);
    // Each invalid byte gets its own U+FFFD, so a three-byte sequence cut after two bytes, E4 B8,
    // yields two replacement characters.
    if (w == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, w));
      i += w;
    }
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  // Printable ASCII at both ends (no ASCII character above the space is one): nothing to trim.
  if (!s.empty()) {
    const auto first = static_cast<unsigned char>(s.front());
    const auto last = static_cast<unsigned char>(s.back());
    if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return s;
  }
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    // An ASCII character is its own code point: no decoding for the usual first one.
    const auto c = static_cast<unsigned char>(s[begin]);
    const char32_t r = c < 0x80 ? (++i, c) : DecodeCodePoint(s, i);
    // An invalid byte decodes to U+FFFD, which is not a space, so it stops the trim.
    if (!isSpaceCodePoint(r) || Utf8Width(s, begin) == 0) break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const auto c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!isSpaceCodePoint(c) || Utf8Width(s, end - 1) == 0) break;
      --end;
      continue;
    }
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t i = start;
    const char32_t r = DecodeCodePoint(s, i);
    // The decoded character must end exactly at end; a stray continuation byte or a cut sequence
    // stops the trim and stays.
    if (i != end || !isSpaceCodePoint(r) || Utf8Width(s, start) == 0) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    // Validity is taken before DecodeCodePoint advances i; an invalid byte such as FF is shown as
    // \xff.
    const bool valid = Utf8Width(s, i) != 0;
    const char32_t r = DecodeCodePoint(s, i);
    if (!valid) {
      const auto byte = static_cast<unsigned char>(s[start]);
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (isPrintCodePoint(r)) {
      out.append(s.substr(start, i - start));
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    int digits = 8;
    if (r < ' ' || r == 0x7F) {
      out += "\\x";
      digits = 2;
    } else if (r < 0x10000) {
      out += "\\u";
      digits = 4;
    } else {
      out += "\\U";
    }
    for (int k = digits - 1; k >= 0; --k) out.push_back(kHex[(r >> (4 * k)) & 15]);
  }
  out.push_back('"');
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern returns a copy rather than matching everywhere. Matches run left to right
  // without overlap: "aaa" with "aa" gives one hit.
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The parts are views into s, which must outlive them. There is always one part or more: "" gives
// one empty part, "a,,b" gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) {
      parts.push_back(s.substr(pos));
      return parts;
    }
    parts.push_back(s.substr(pos, hit - pos));
    pos = hit + 1;
  }
}

std::string Shorten(std::string_view text, std::size_t maxChars) {
  const std::string_view kept = FirstChars(text, maxChars);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + "…";
}

namespace {

// Tab, carriage return and any line feed not kept become spaces. Other C0 controls, DEL and
// 0x80..0x9F are dropped, while invalid bytes become U+FFFD, which is kept.
std::string neutralised(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t r = DecodeCodePoint(text, i);
    if (r == U'\n' && keepLineFeeds) {
      out.push_back('\n');
    } else if (r == U'\t' || r == U'\n' || r == U'\r') {
      out.push_back(' ');
    } else if (r >= 0x20 && (r < 0x7F || r >= 0xA0)) {
      AppendCodePoint(out, r);
    }
  }
  return out;
}

}  // namespace

std::string OneLine(std::string_view text) { return neutralised(text, false); }

std::string TerminalText(std::string_view text) { return neutralised(text, true); }

// An invalid byte counts as one character; when the count reaches the end, s comes back whole
// without "…".
std::string Clip(std::string_view s, std::size_t most) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < most && at < s.size(); ++n) {
    const std::size_t width = Utf8Width(s, at);
    at += width == 0 ? 1 : width;
  }
  if (at >= s.size()) return std::string(s);
  std::string out(s.substr(0, at));
  out += "…";
  return out;
}

}  // namespace tn::base
