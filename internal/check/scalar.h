#pragma once
// How the client's YAML library types a scalar: YAML 1.2 core resolution with the YAML 1.1
// habits it keeps (legacy octal, timestamps), and what its weakly typed decoder then hands
// to a string, integer or boolean field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::check {

enum class Resolved { Str, Null, Bool, Int, Float, Timestamp, Merge };

struct Typed {
  Resolved Kind = Resolved::Str;
  bool Bool = false;
  std::int64_t Int = 0;     ///< Int; values above the signed range are kept in `Text` only
  double Float = 0;
  /// Int and Float: the decimal or "1.5E+00" form a string field gets; Bool, Merge and
  /// Timestamp: the scalar's text; Str and Null: empty (a string is the scalar's own text).
  std::string Text;
};

/// Types a scalar. `plain` is false for quoted and block scalars, which are always strings;
/// `tag` is the explicit tag or empty.
Typed Resolve(std::string_view value, bool plain, std::string_view tag);

/// strconv-style integer parsing with base prefixes ("0x1f", "0o17", "0b1", and a leading 0
/// for octal), optional sign; what a string reaches an integer field as.
std::optional<std::int64_t> ParseIntBase0(std::string_view s);
/// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
std::optional<bool> ParseBoolText(std::string_view s);

}  // namespace tn::check
