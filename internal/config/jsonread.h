#pragma once
// Lenient decoding of this program's own JSON files into records: member names match
// without regard to letter case (an exact match first), unknown members are ignored, the
// last of a repeated member wins and null leaves a field as it was. Types are strict.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tn::config {

/// Configuration files larger than this are refused instead of read.
inline constexpr std::size_t kConfigFileLimit = std::size_t{16} << 20;

/// A list of [text, text] pairs, as settings.json's "rename" holds them.
using TextPairs = std::vector<std::pair<std::string, std::string>>;

struct JsonField {
  std::string_view Key;
  /// A plain vector of strings skips null elements; an optional one reads them as "".
  std::variant<std::string*, bool*, std::int64_t*, std::optional<std::vector<std::string>>*,
               std::vector<std::string>*, TextPairs*>
      Into;
};

/// Drops a leading UTF-8 byte-order mark.
std::string_view SkipBom(std::string_view text);

/// Decodes `text` (one JSON object) into the fields. Fields whose members are absent keep
/// their values; on an error some fields may already be set. Syntax errors carry the
/// reader's position ("line 3, column 14: ..."), type errors the key ("concurrency: 1.5
/// 不是整数"). Members that match no field are skipped; `unknown` (when given) receives
/// their names, each once, in file order.
base::Status DecodeObject(std::string_view text, std::span<const JsonField> fields,
                          std::vector<std::string>* unknown = nullptr);

}  // namespace tn::config
