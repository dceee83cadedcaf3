#pragma once
// Integer texts and the forgiving conversions of the service's JSON values. The service
// sends numbers as numbers or as strings and leaves members out, so its answers are read
// value by value with these conversions; every reader of an answer uses this one set.
//
// Two integer rules exist side by side. A whole decimal integer (ReadDecimal) is how a
// node's port, category and switches are read. An integer literal (ReadIntLiteral) also takes
// a base prefix (0x, 0o, 0b, or a bare leading 0 for octal) and underscores between digits;
// it is how command-line options and the service list's counters are read, so "030" is 30
// as a decimal and 24 as a literal.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tn::base {

/// A decimal integer read from a text.
struct DecimalInt {
  std::int64_t Value = 0;  ///< saturated at the 64-bit limits; 0 when !Whole
  bool Whole = false;      ///< the text is one decimal integer: optional sign, digits only
  bool Overflow = false;   ///< the digits lie beyond the 64-bit range
};
/// Reads `s` as one decimal integer with an optional sign; nothing else may follow.
DecimalInt ReadDecimal(std::string_view s);

/// An integer literal read from the start of a text.
struct IntLiteral {
  std::int64_t Value = 0;   ///< saturated at the 64-bit limits
  std::size_t Length = 0;   ///< bytes that make up the literal; 0 when none starts the text
  bool Overflow = false;    ///< the digits lie beyond the 64-bit range
};
/// Reads the longest integer literal at the start of `s`: an optional sign, then 0x/0X,
/// 0b/0B, 0o/0O or a bare leading 0 choosing base 16, 2, 8 or 8, then digits of that base
/// with single underscores between them. Reading stops at the first byte that does not fit.
IntLiteral ReadIntLiteral(std::string_view s);
/// The whole of `s` as one integer literal (see ReadIntLiteral). Fails with "不是整数" when
/// it is not one and "超出 64 位整数范围" when it does not fit in 64 bits.
Result<std::int64_t> ParseIntLiteral(std::string_view s);

/// Text of a value (nullptr means absent): empty for absent and null, strings trimmed of
/// white space, numbers as written, "true"/"false", lists and objects in their printed
/// form (PrintJson: compact JSON, ["a",1] and {"k":"v"}).
std::string AsString(const Json* v);
/// Integer of a value for the service list and the traffic counters: numbers as base-10
/// integers (0 with a fraction or an exponent), strings trimmed and read as the leading
/// integer literal (0 when none), anything else 0. Saturates at the 64-bit limits.
std::int64_t AsInt64(const Json* v);
/// AsInt64 saturated to the range of int.
int AsInt(const Json* v);
/// Integer of a value for a node: numbers as base-10 integers (0 with a fraction or an
/// exponent), strings trimmed and read as a whole decimal integer (0 when they are not
/// one), anything else 0. Saturates at the 64-bit limits.
std::int64_t AsDecimalInt(const Json* v);
/// Truth of a value: absent and null are true; strings are false only for "", "0", "false"
/// and "no" (trimmed, any letter case); numbers are true when their integer reading is not
/// 0 (so 1.0 is false); lists and objects are true.
bool AsBool(const Json* v);

/// The same conversions for a value given as a view.
std::string AsString(const JsonView& v);
std::int64_t AsDecimalInt(const JsonView& v);
bool AsBool(const JsonView& v);
/// The first candidate that is present, not null and prints as a non-empty text, or nullptr.
const JsonView* FirstNonEmpty(std::initializer_list<const JsonView*> candidates);
/// The printed form of a value (PrintJson), empty for null and absent.
std::string PrintValue(const JsonView& v);

/// The first candidate that is present and not null (an empty string counts), or nullptr.
const Json* FirstNonNull(std::initializer_list<const Json*> candidates);
/// The first candidate that is present, not null and prints as a non-empty text (an empty
/// string is passed over), or nullptr.
const Json* FirstNonEmpty(std::initializer_list<const Json*> candidates);

/// The printed form of a value (PrintJson), empty for null.
std::string PrintValue(const Json& v);

}  // namespace tn::base
