#include "yaml/emitter.h"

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

bool equalsAnyFold(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (base::EqualFold(s, w)) return true;
  }
  return false;
}

// First characters that start something other than a plain scalar (indicators), plus the
// reserved "@" and "`".
constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";

Style chooseStyle(std::string_view s, ScalarContext context) {
  // Anything that must be escaped decides for double quotes, whatever else the text holds.
  char32_t first = 0, last = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t r;
    if (c < 0x80) {
      r = c;
      ++i;
    } else {
      r = base::DecodeRune(s, i);
    }
    if (needsEscape(r)) return Style::Double;
    if (first == 0) first = r;
    last = r;
  }
  if (s.empty()) return Style::Single;
  if (kIndicators.find(s.front()) != std::string_view::npos) return Style::Single;
  if (s.front() == ' ' || s.back() == ' ' || isWideSpace(first) || isWideSpace(last)) {
    return Style::Single;
  }
  if (s.back() == ':' || s.find(": ") != std::string_view::npos ||
      s.find(" #") != std::string_view::npos) {
    return Style::Single;
  }
  if (s.starts_with("...")) return Style::Single;
  if (context == ScalarContext::Flow && s.find_first_of(",[]{}:?#") != std::string_view::npos) {
    return Style::Single;
  }
  if (PlainIsNotString(s)) return Style::Single;
  return Style::Plain;
}

void appendSingle(std::string& out, std::string_view s) {
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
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
    const char32_t r = base::DecodeRune(s, i);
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
  std::string repaired;
  if (!base::IsValidUtf8(text)) {
    repaired = base::ToValidUtf8(text);
    text = repaired;
  }
  switch (chooseStyle(text, context)) {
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
