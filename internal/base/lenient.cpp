/*
 * Converts loosely typed JSON values into strings, 64-bit integers and truth values, and picks the
 * first usable value among candidates. ReadDecimal and ReadIntLiteral read integer text into a
 * saturated int64 with an overflow flag, and the As* and printing helpers build on them. Most
 * Json* overloads wrap their pointer with JsonView::Of and share the JsonView logic; AsInt64 and
 * AsInt work on Json directly.
 */
#include "base/lenient.h"

#include <algorithm>
#include <climits>
#include <limits>

#include "base/strings.h"

namespace tn::base {
namespace {

// 2^63 = 9223372036854775808 is the largest magnitude kept: it fits INT64_MIN but is one above
// INT64_MAX.
constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|

// Letters give 10 to 35 in either case; 99 is above every base used, so a `< base` test rejects
// any non-digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Accumulates digits of one base into a magnitude that stops growing past |INT64_MIN|.
struct Magnitude {
  std::uint64_t value = 0;
  bool over = false;
  void add(unsigned digit, unsigned base) {
    if (over) return;
    // value*base+digit stays within 2^63 exactly when value <= floor((2^63-digit)/base); base 10,
    // digit 8 allows 922337203685477580 to reach 2^63, while digit 9 gives limit ...579 and sets
    // over.
    if (value > (kMinMagnitude - digit) / base) {
      over = true;
      return;
    }
    value = value * base + digit;
  }
  // The signed value, saturated; sets `overflow` when the magnitude does not fit.
  std::int64_t signedValue(bool negative, bool& overflow) const {
    if (negative) {
      overflow = over;
      // A negative magnitude of exactly 2^63 is INT64_MIN and no overflow; the same magnitude when
      // positive overflows and saturates to INT64_MAX.
      if (over || value == kMinMagnitude) return std::numeric_limits<std::int64_t>::min();
      return -static_cast<std::int64_t>(value);
    }
    overflow = over || value == kMinMagnitude;
    if (overflow) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
  }
};

// Underscores may only stand between two digits; a base prefix or a leading 0 counts as a
// digit when `afterDigit` is set.
bool underscoresBetweenDigits(std::string_view run, bool afterDigit) {
  // Examples: "0_7" and "0x_ff" pass because the 0 or prefix counts as a digit; "1__2" and "12_"
  // fail.
  bool lastWasDigit = afterDigit;
  bool lastWasUnderscore = false;
  for (char c : run) {
    if (c == '_') {
      if (!lastWasDigit) return false;
      lastWasDigit = false;
      lastWasUnderscore = true;
    } else {
      lastWasDigit = true;
      lastWasUnderscore = false;
    }
  }
  return !lastWasUnderscore;
}

}  // namespace

// Optional sign, then only ASCII digits; empty text, spaces, a dot or an exponent return {}
// without setting Whole.
DecimalInt ReadDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return {};
  Magnitude m;
  for (char c : s) {
    if (c < '0' || c > '9') return {};
    m.add(static_cast<unsigned>(c - '0'), 10);
  }
  DecimalInt out;
  out.Whole = true;
  out.Value = m.signedValue(negative, out.Overflow);
  return out;
}

// Reads the longest leading integer literal; Length counts sign, prefix and digits used. A bare
// leading 0 means octal, so "017" is 15; "09" stops after the 0 with Length 1; "0" alone is 0 with
// Length 1.
IntLiteral ReadIntLiteral(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  bool prefix = false;     // 0x, 0b or 0o: digits must follow
  bool leadingZero = false;  // a bare 0 is itself a digit
  if (i < s.size() && s[i] == '0') {
    ++i;
    leadingZero = true;
    base = 8;
    if (i < s.size()) {
      switch (s[i]) {
        case 'x': case 'X': base = 16; prefix = true; break;
        case 'b': case 'B': base = 2; prefix = true; break;
        case 'o': case 'O': base = 8; prefix = true; break;
        default: break;
      }
      if (prefix) ++i;
    }
  }
  const std::size_t start = i;
  while (i < s.size() &&
         (s[i] == '_' || static_cast<unsigned>(digitValue(s[i])) < base)) {
    ++i;
  }
  const std::string_view run = s.substr(start, i - start);
  const bool anyDigit = run.find_first_not_of('_') != std::string_view::npos;
  // A prefix, or a sign or empty text without a leading 0, must be followed by at least one digit:
  // "0x" and "-" are rejected.
  if ((prefix || !leadingZero) && !anyDigit) return {};
  if (!underscoresBetweenDigits(run, leadingZero)) return {};
  Magnitude m;
  for (char c : run) {
    if (c != '_') m.add(static_cast<unsigned>(digitValue(c)), base);
  }
  IntLiteral out;
  out.Length = i;
  out.Value = m.signedValue(negative, out.Overflow);
  return out;
}

Result<std::int64_t> ParseIntLiteral(std::string_view s) {
  const IntLiteral n = ReadIntLiteral(s);
  // The literal must cover the whole text, so "12abc" and "09" fail; errors say "not an integer"
  // and "outside the 64-bit integer range".
  if (n.Length == 0 || n.Length != s.size()) return Fail(std::string("不是整数"));
  if (n.Overflow) return Fail(std::string("超出 64 位整数范围"));
  return n.Value;
}

// Null prints as empty text rather than "null".
std::string PrintValue(const Json& v) { return v.IsNull() ? std::string() : PrintJson(v); }

namespace {

// The printed form of a list or an object given by a view.
std::string printTree(const JsonView& v) {
  // A view carries either a tree or its JSON text; a text that fails to parse prints as empty.
  if (v.Tree != nullptr) return PrintJson(*v.Tree);
  Result<Json> tree = ParseJson(v.Text);  // the text was checked when it was read
  return tree ? PrintJson(*tree) : std::string();
}

// ASCII letters of `s` equal `lower` (all lower case) in any case.
bool equalsLower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Strings are trimmed, numbers keep their written text, absent and null give empty text.
std::string AsString(const JsonView& v) {
  if (!v.Present) return {};
  switch (v.Kind) {
    case Json::Kind::Null: return {};
    case Json::Kind::Number: return std::string(v.Text);
    case Json::Kind::String: return std::string(TrimSpace(v.Text));
    case Json::Kind::Bool: return v.Truth ? "true" : "false";
    case Json::Kind::Array:
    case Json::Kind::Object: return std::string(TrimSpace(printTree(v)));
  }
  return {};
}

std::string AsString(const Json* v) { return AsString(JsonView::Of(v)); }

std::int64_t AsInt64(const Json* v) {
  if (v == nullptr) return 0;
  switch (v->kind()) {
    case Json::Kind::Number: return ReadDecimal(v->Text()).Value;
    // Strings allow sign, base prefixes and underscores after trimming, and Length is not checked,
    // so " 12abc" gives 12.
    case Json::Kind::String: return ReadIntLiteral(TrimSpace(v->Text())).Value;
    default: return 0;
  }
}

int AsInt(const Json* v) {
  // Out-of-range values clamp: 3000000000 becomes INT_MAX.
  return static_cast<int>(std::clamp<std::int64_t>(AsInt64(v), INT_MIN, INT_MAX));
}

std::int64_t AsDecimalInt(const JsonView& v) {
  if (!v.Present) return 0;
  switch (v.Kind) {
    case Json::Kind::Number: return ReadDecimal(v.Text).Value;
    // Unlike AsInt64, strings are read as plain decimal only, so "0x10" is not read as 16.
    case Json::Kind::String: return ReadDecimal(TrimSpace(v.Text)).Value;
    default: return 0;
  }
}

std::int64_t AsDecimalInt(const Json* v) { return AsDecimalInt(JsonView::Of(v)); }

bool AsBool(const JsonView& v) {
  // Absent, null, lists and objects count as true; only falsy strings and zero numbers give false.
  if (!v.Present) return true;
  switch (v.Kind) {
    case Json::Kind::Null: return true;
    case Json::Kind::Bool: return v.Truth;
    case Json::Kind::Number: return ReadDecimal(v.Text).Value != 0;
    case Json::Kind::String: {
      const std::string_view s = TrimSpace(v.Text);
      // After trimming, empty, "0", and "false" or "no" in any letter case are false.
      return !(s.empty() || s == "0" || equalsLower(s, "false") || equalsLower(s, "no"));
    }
    case Json::Kind::Array:
    case Json::Kind::Object: return true;
  }
  return true;
}

bool AsBool(const Json* v) { return AsBool(JsonView::Of(v)); }

// Each pointer is dereferenced, so none may be null. Text is not trimmed here, so a string of
// spaces counts as non-empty though AsString would print it empty.
const JsonView* FirstNonEmpty(std::initializer_list<const JsonView*> candidates) {
  for (const JsonView* v : candidates) {
    if (!v->Present || v->Kind == Json::Kind::Null) continue;
    switch (v->Kind) {
      case Json::Kind::Number:
      case Json::Kind::String:
        if (!v->Text.empty()) return v;
        break;
      default:
        return v;  // true/false, lists and objects never print empty
    }
  }
  return nullptr;
}

std::string PrintValue(const JsonView& v) {
  if (!v.Present) return {};
  switch (v.Kind) {
    case Json::Kind::Null: return {};
    case Json::Kind::Bool: return v.Truth ? "true" : "false";
    case Json::Kind::Number:
    // Unlike AsString, strings are not trimmed.
    case Json::Kind::String: return std::string(v.Text);
    case Json::Kind::Array:
    case Json::Kind::Object: return printTree(v);
  }
  return {};
}

// Empty strings and zeros count; only missing or null values are skipped.
const Json* FirstNonNull(std::initializer_list<const Json*> candidates) {
  for (const Json* c : candidates) {
    if (c != nullptr && !c->IsNull()) return c;
  }
  return nullptr;
}

// Same rules as the JsonView form, but null pointers are allowed and skipped.
const Json* FirstNonEmpty(std::initializer_list<const Json*> candidates) {
  for (const Json* v : candidates) {
    if (v == nullptr || v->IsNull()) continue;
    switch (v->kind()) {
      case Json::Kind::Number:
      case Json::Kind::String:
        if (!v->Text().empty()) return v;
        break;
      default:
        return v;  // true/false, lists and objects never print empty
    }
  }
  return nullptr;
}

}  // namespace tn::base
