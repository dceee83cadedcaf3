#include "yaml/emitter.h"

#include <array>
#include <initializer_list>

#include "base/strings.h"

namespace tn::yaml {
namespace {

enum class Style { Plain, Single, Double };

// Characters that YAML readers do not accept raw, or read as a line break (U+0085,
// U+2028, U+2029 end a line for YAML 1.1 readers), or drop (a byte-order mark at the
// start of a line): always written as escapes inside double quotes.
bool needsEscape(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  return r == 0x2028 || r == 0x2029 || r == 0xFEFF || r == 0xFFFE || r == 0xFFFF ||
         (r >= 0xD800 && r <= 0xDFFF);
}

// White space other than U+0020 that some readers trim from the ends of a plain scalar.
bool isWideSpace(char32_t r) {
  return r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters compared without case, every other byte exactly.
bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool equalsAnyFold(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (equalsFold(s, w)) return true;
  }
  return false;
}

// First characters that start something other than a plain scalar (indicators), plus the
// reserved "@" and "`".
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";

// What one byte of ASCII tells the style choice.
enum : unsigned char {
  kControl = 1,    // needs an escape
  kFlowStop = 2,   // ends or breaks a plain scalar inside [...]: , [ ] { } : ? #
  kIndicator = 4,  // may not start a plain scalar
  kPair = 8,       // the second byte of ": " or " #"
  kFirst = 16,     // may start a word or number that a plain scalar would not be a string as
};
// The bytes that the pass over a text stops at; any other ASCII byte changes nothing.
constexpr unsigned char kNoted = kControl | kFlowStop | kPair;

constexpr std::array<unsigned char, 128> kAscii = [] {
  std::array<unsigned char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] |= kControl;
  t[0x7F] |= kControl;
  for (char c : std::string_view(",[]{}:?#")) t[static_cast<unsigned char>(c)] |= kFlowStop;
  for (char c : kIndicators) t[static_cast<unsigned char>(c)] |= kIndicator;
  t[' '] |= kPair;
  t['#'] |= kPair;
  // The first characters of the words and numbers in PlainIsNotString (after a sign).
  for (char c : std::string_view("~nNyYtTfFoO<=iI.0123456789")) {
    t[static_cast<unsigned char>(c)] |= kFirst;
  }
  return t;
}();


char32_t decode(std::string_view s, std::size_t i, std::size_t width) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
  };
  switch (width) {
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The first and the last character of valid UTF-8 text (0 for none).
char32_t firstCodePoint(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : base::DecodeCodePoint(s, i);
}
char32_t lastCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return base::DecodeCodePoint(s, i);
}

// The style of `s` in one pass over its bytes; false when `s` is not valid UTF-8.
bool chooseStyle(std::string_view s, ScalarContext context, Style& style) {
  bool escape = false, flowStop = false, colonSpace = false, spaceHash = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const unsigned char cls = kAscii[c];
      ++i;
      if ((cls & kNoted) == 0) continue;  // most bytes
      if (cls & kControl) escape = true;
      if (cls & kFlowStop) flowStop = true;
      const char before = i >= 2 ? s[i - 2] : '\0';
      if (c == ' ' && before == ':') colonSpace = true;
      if (c == '#' && before == ' ') spaceHash = true;
      continue;
    }
    if (const std::size_t wide = base::WideRunWidth(s, i); wide != 0) {
      i += wide;  // CJK, emoji: never escaped
      continue;
    }
    const std::size_t w = base::Utf8Width(s, i);
    if (w == 0) return false;
    if (needsEscape(decode(s, i, w))) escape = true;
    i += w;
  }
  // Anything that must be escaped decides for double quotes, whatever else the text holds.
  if (escape) {
    style = Style::Double;
  } else if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 &&
                           (kAscii[static_cast<unsigned char>(s.front())] & kIndicator) != 0)) {
    style = Style::Single;
  } else if (s.front() == ' ' || s.back() == ' ' ||
             (static_cast<unsigned char>(s.front()) >= 0x80 && isWideSpace(firstCodePoint(s))) ||
             (static_cast<unsigned char>(s.back()) >= 0x80 && isWideSpace(lastCodePoint(s)))) {
    style = Style::Single;
  } else if (s.back() == ':' || colonSpace || spaceHash || s.starts_with("...")) {
    style = Style::Single;
  } else if (context == ScalarContext::Flow && flowStop) {
    style = Style::Single;
  } else {
    style = PlainIsNotString(s) ? Style::Single : Style::Plain;
  }
  return true;
}

void appendSingle(std::string& out, std::string_view s) {
  out.push_back('\'');
  for (std::size_t q; (q = s.find('\'')) != std::string_view::npos; s.remove_prefix(q + 1)) {
    out.append(s.substr(0, q + 1));
    out.push_back('\'');
  }
  out.append(s);
  out.push_back('\'');
}

void appendHex(std::string& out, char32_t r, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int k = digits - 1; k >= 0; --k) out.push_back(kHex[(r >> (4 * k)) & 15]);
}

void appendDouble(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t r = base::DecodeCodePoint(s, i);
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case 0:
        out += "\\0";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0x1B:
        out += "\\e";
        continue;
      default:
        break;
    }
    if (!needsEscape(r)) {
      out.append(s.substr(start, i - start));
    } else if (r < 0x100) {
      out += "\\x";
      appendHex(out, r, 2);
    } else {
      out += "\\u";
      appendHex(out, r, 4);
    }
  }
  out.push_back('"');
}

}  // namespace

bool PlainIsNotString(std::string_view s) {
  // Every word and number below starts with a character of kFirst, after a sign: most
  // strings are told apart by that character alone.
  if (!s.empty()) {
    const char c = (s.front() == '+' || s.front() == '-') && s.size() > 1 ? s[1] : s.front();
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (kAscii[u] & kFirst) == 0) return false;
  }
  // Null, bool (YAML 1.1 adds y/n, yes/no, on/off), merge and value keys. Letter case is
  // compared loosely: quoting a harmless "tRuE" costs nothing.
  if (s.size() <= 5 && equalsAnyFold(s, {"", "~", "null", "y", "n", "yes", "no", "true", "false",
                                         "on", "off", "<<", "="})) {
    return true;
  }
  std::string_view t = s;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (equalsAnyFold(t, {"inf", ".inf", "infinity", "nan", ".nan"})) return true;
  if (t.empty() || !(isDigit(t.front()) || t.front() == '.')) return false;
  // Numbers in every base, sexagesimal numbers, timestamps and the YAML 1.1 float pattern
  // (which also takes "1.2.3.4" and "."): anything that starts like a number and holds
  // only characters such forms use is quoted. This quotes a few plain strings needlessly
  // (IP addresses among them), never the other way round.
  for (char c : s) {
    if (!(isAlnum(c) || c == '_' || c == '.' || c == ':' || c == '+' || c == '-' || c == ' ')) {
      return false;
    }
  }
  return true;
}

void AppendString(std::string& out, std::string_view text, ScalarContext context) {
  Style style = Style::Plain;
  std::string repaired;
  if (!chooseStyle(text, context, style)) {
    repaired = base::ToValidUtf8(text);
    text = repaired;
    chooseStyle(text, context, style);
  }
  switch (style) {
    case Style::Plain:
      out.append(text);
      break;
    case Style::Single:
      appendSingle(out, text);
      break;
    case Style::Double:
      appendDouble(out, text);
      break;
  }
}

std::string QuoteString(std::string_view text, ScalarContext context) {
  std::string out;
  AppendString(out, text, context);
  return out;
}

}  // namespace tn::yaml
