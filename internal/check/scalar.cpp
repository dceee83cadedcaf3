/*
 * Types plain YAML scalars the way the client's decoder does, and derives the text a string field
 * would then receive. Resolve returns early for quoted scalars and explicit tags, and takes a fast
 * path for short unsigned decimals. It then lets the first character choose which forms are tried:
 * null, bool, special floats and merge by exact spelling, then timestamp, integer and decimal
 * float. A scalar that matches none stays a string. parseMagnitude and intTyped also back
 * ParseIntBase0, so both accept the same base prefixes and legacy octal.
 */
#include "check/scalar.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tn::check {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters give 10 and up so hex digits work; any other character gives 99, which exceeds every
// base and makes parseMagnitude fail.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An unsigned magnitude with base prefixes; `s` has no sign. Fails on bad syntax or overflow.
std::optional<std::uint64_t> parseMagnitude(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  // A prefix is recognised only when something follows the 0, so "0" alone stays decimal zero.
  if (s.size() >= 2 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      // For example "017" is 15, while "09" fails here and Resolve then reads it as the float 9
      // with Text "9E+00".
      base = 8;  // a leading 0 means octal
      s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
  }
  std::uint64_t n = 0;
  for (char c : s) {
    const int d = digitValue(c);
    if (d >= static_cast<int>(base)) return std::nullopt;
    // Checks before multiplying so n * base + d cannot wrap past the 64-bit maximum.
    if (n > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) {
      return std::nullopt;
    }
    n = n * base + static_cast<unsigned>(d);
  }
  return n;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool yamlStyleFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t frac = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++frac;
    // A lone "." (with or without a sign) has neither integer nor fraction digits and is not a
    // float.
    if (digits == 0 && frac == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// A finite double of a syntactically valid decimal float; nothing on overflow.
std::optional<double> parseFloat(std::string_view s) {
  const std::string text(s);
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Rejects trailing text strtod did not consume, and results that overflowed to infinity such as
  // "1e999", which then stay strings.
  if (end != text.c_str() + text.size() || std::isinf(v)) return std::nullopt;
  return v;
}

// The form a weakly typed decoder gives a float in a string field: shortest digits in
// exponent form, "1.5E+00", "1E+03", "+Inf", "NaN".
std::string floatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // With no precision, to_chars gives the shortest digits that round-trip, so 1000.0 becomes
  // "1e+03" and then "1E+03".
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string out(buf, r.ptr);
  for (char& c : out) {
    if (c == 'e') c = 'E';
  }
  return out;
}

// Reads at most maxDigits digits from i on, advancing i; fewer than minDigits yields -1, which
// every caller treats as a failed field.
int numberOf(std::string_view s, std::size_t& i, std::size_t minDigits, std::size_t maxDigits) {
  std::size_t n = 0;
  int v = 0;
  while (i < s.size() && isDigit(s[i]) && n < maxDigits) {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n >= minDigits ? v : -1;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The timestamp forms the library tries, in its order: "2006-1-2T15:4:5.999999999Z07:00"
// (also with a lower-case t), "2006-1-2 15:4:5.999999999" and "2006-1-2".
bool isTimestamp(std::string_view s) {
  std::size_t i = 0;
  const int year = numberOf(s, i, 4, 4);
  // The year takes exactly four digits and must be followed by '-'.
  if (year < 0 || i != 4 || i == s.size() || s[i] != '-') return false;
  ++i;
  const int month = numberOf(s, i, 1, 2);
  if (month < 1 || month > 12 || i >= s.size() || s[i] != '-') return false;
  ++i;
  const int day = numberOf(s, i, 1, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month 2 gets a 29th day only when leapYear holds for the year.
  const int maxDay = kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
  if (day < 1 || day > maxDay) return false;
  // A date with nothing after it is the third form.
  if (i == s.size()) return true;
  const char sep = s[i];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  ++i;
  const int hour = numberOf(s, i, 1, 2);
  if (hour < 0 || hour > 23 || i >= s.size() || s[i] != ':') return false;
  ++i;
  const int minute = numberOf(s, i, 1, 2);
  if (minute < 0 || minute > 59 || i >= s.size() || s[i] != ':') return false;
  ++i;
  const int second = numberOf(s, i, 1, 2);
  if (second < 0 || second > 59) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (numberOf(s, i, 1, 9) < 0) return false;
  }
  // The space-separated form has no zone; the T form must end in Z or a sign with hh:mm, otherwise
  // it is not a timestamp.
  if (sep == ' ') return i == s.size();
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    const int zh = numberOf(s, i, 2, 2);
    if (zh < 0 || i >= s.size() || s[i] != ':') return false;
    ++i;
    const int zm = numberOf(s, i, 2, 2);
    return zm >= 0 && i == s.size();
  }
  return false;
}

// Builds an Int whose Text is the exact decimal even where Int cannot hold it: above INT64_MAX Int
// is clamped to the maximum, and a negative magnitude of exactly 2^63 becomes INT64_MIN directly,
// since that magnitude has no int64 form to negate.
Typed intTyped(bool negative, std::uint64_t magnitude) {
  Typed t;
  t.Kind = Resolved::Int;
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    t.Int = magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
    t.Text = magnitude == 0 ? "0" : "-" + std::to_string(magnitude);
  } else {
    t.Int = magnitude > kMax ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(magnitude);
    t.Text = std::to_string(magnitude);
  }
  return t;
}

Typed floatTyped(double v) {
  Typed t;
  t.Kind = Resolved::Float;
  t.Float = v;
  t.Text = floatText(v);
  return t;
}

}  // namespace

std::optional<std::int64_t> ParseIntBase0(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::optional<std::uint64_t> m = parseMagnitude(s);
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Negative values may reach 2^63 so that INT64_MIN parses; anything beyond either end fails
  // rather than being clamped as in intTyped.
  if (!m || *m > kMax + (negative ? 1 : 0)) return std::nullopt;
  return intTyped(negative, *m).Int;
}

std::optional<bool> ParseBoolText(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return std::nullopt;
}

Typed Resolve(std::string_view in, bool plain, std::string_view tag) {
  const Typed str;  // a string keeps its own text: callers use the scalar's
  // Quoted and block scalars, the str tag and the non-specific "!" tag always stay strings; any
  // other tag but null still goes through resolution by text.
  if (!plain || tag == kStrTag || tag == "!") return str;
  if (tag == "tag:yaml.org,2002:null") {
    Typed t;
    t.Kind = Resolved::Null;
    return t;
  }

  // A plain decimal without a sign or a leading zero, as every port is: an integer whose
  // decimal form is the scalar itself (18 digits always fit).
  if (!in.empty() && in.size() <= 18 && in[0] >= '1' && in[0] <= '9') {
    // Eighteen digits stay below 10^18, under INT64_MAX, so n cannot overflow; any non-digit sends
    // the scalar on to the general path.
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < in.size() && isDigit(in[i]); ++i) n = n * 10 + (in[i] - '0');
    if (i == in.size()) {
      Typed t;
      t.Kind = Resolved::Int;
      t.Int = n;
      t.Text = std::string(in);
      return t;
    }
  }

  // The first character decides which forms are tried at all.
  char hint = 0;
  if (in.empty()) {
    hint = 'N';
  } else {
    const char c = in[0];
    if (c == '+' || c == '-')
      hint = 'S';
    else if (isDigit(c))
      hint = 'D';
    else if (std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos)
      hint = 'M';
    else if (c == '.')
      hint = '.';
    else if (c == '<')
      hint = 'M';
  }
  // Any other first character, such as a letter outside this set, means the scalar can only be a
  // string.
  if (hint == 0) return str;

  if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL") {
    Typed t;
    t.Kind = Resolved::Null;
    return t;
  }
  if (in == "true" || in == "True" || in == "TRUE" || in == "false" || in == "False" ||
      in == "FALSE") {
    Typed t;
    t.Kind = Resolved::Bool;
    t.Bool = in[0] == 't' || in[0] == 'T';
    t.Text = std::string(in);
    return t;
  }
  // Special floats are matched by exact spelling: ".NaN" and "-.Inf" are floats, mixed forms such
  // as ".nAn" are not.
  if (in == ".nan" || in == ".NaN" || in == ".NAN") return floatTyped(std::nan(""));
  if (in == ".inf" || in == ".Inf" || in == ".INF" || in == "+.inf" || in == "+.Inf" ||
      in == "+.INF") {
    return floatTyped(std::numeric_limits<double>::infinity());
  }
  if (in == "-.inf" || in == "-.Inf" || in == "-.INF") {
    return floatTyped(-std::numeric_limits<double>::infinity());
  }
  if (in == "<<") {
    Typed t;
    t.Kind = Resolved::Merge;
    t.Text = std::string(in);
    return t;
  }

  // With a leading dot only a decimal float such as ".5" is possible.
  if (hint == '.') {
    if (yamlStyleFloat(in)) {
      if (std::optional<double> f = parseFloat(in)) return floatTyped(*f);
    }
    return str;
  }
  // Leaves 'M' scalars not matched above, like "yes" or "on", as strings.
  if (hint != 'D' && hint != 'S') return str;

  // Timestamps are tried before numbers, on the text with its underscores.
  if (isTimestamp(in)) {
    Typed t;
    t.Kind = Resolved::Timestamp;
    t.Text = std::string(in);
    return t;
  }
  // Underscores are dropped before the number forms, so "1_000" resolves to the Int 1000 with Text
  // "1000".
  std::string digits;  // `in` without its underscores, when it has any
  std::string_view p = in;
  if (in.find('_') != std::string_view::npos) {
    digits.reserve(in.size());
    for (char c : in) {
      if (c != '_') digits.push_back(c);
    }
    p = digits;
  }
  bool negative = false;
  std::string_view unsignedPart = p;
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    negative = p[0] == '-';
    unsignedPart = p.substr(1);
  }
  // An unsigned value above INT64_MAX is kept only without a sign: "18446744073709551615" gives an
  // Int clamped to the maximum with all twenty digits in Text, while the same digits after "+"
  // fall through to the float check.
  if (std::optional<std::uint64_t> m = parseMagnitude(unsignedPart)) {
    constexpr std::uint64_t kMax =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Signed range first, then (without a sign) the unsigned one.
    if (*m <= kMax + (negative ? 1 : 0) || (p[0] != '+' && p[0] != '-')) {
      return intTyped(negative, *m);
    }
  }
  // Integer-looking text that overflows uint64, such as a 25-digit decimal, still parses here as a
  // float.
  if (yamlStyleFloat(p)) {
    if (std::optional<double> f = parseFloat(p)) return floatTyped(*f);
  }
  return str;
}

}  // namespace tn::check
