/*
 * Decodes one JSON object from the program's own files into fields the caller binds by name.
 * DecodeObject first scans the raw text with checkDepth, so over-deep nesting is refused before
 * any tree is built. It then parses leniently and walks the members in document order. match picks
 * each member's field, and the assign overload chosen by the field's pointer type converts the
 * value or reports a typed error through wrongType and kindName.
 */
#include "config/jsonread.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/json.h"
#include "base/lenient.h"
#include "base/strings.h"

namespace tn::config {
namespace {

using base::Fail;
using base::Json;

// Our files are two levels deep. The limit keeps a hostile file from building a tree so
// deep that walking or freeing it exhausts the stack.
constexpr int kMaxDepth = 64;

base::Status checkDepth(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  std::size_t line = 1, lineStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      lineStart = i + 1;
    }
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return Fail(
            fmt::format("line {}, column {}: 嵌套层数超过 {}", line, i - lineStart + 1, kMaxDepth));
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

// Names for value kinds in error text; the return after the switch covers any value outside the
// listed kinds.
const char* kindName(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null:
      return "null";
    case Json::Kind::Bool:
      return "布尔值";
    case Json::Kind::Number:
      return "数字";
    case Json::Kind::String:
      return "字符串";
    case Json::Kind::Array:
      return "数组";
    case Json::Kind::Object:
      return "对象";
  }
  return "未知值";
}

base::Status wrongType(std::string_view key, const char* want, const Json& got) {
  return Fail(fmt::format("{}: 应为{}，实际是{}", key, want, kindName(got)));
}

base::Status assign(std::string_view key, std::string* into, const Json& v) {
  if (!v.IsString()) return wrongType(key, "字符串", v);
  *into = std::string(v.Text());
  return {};
}

base::Status assign(std::string_view key, bool* into, const Json& v) {
  if (!v.IsBool()) return wrongType(key, "布尔值", v);
  *into = v.AsBool();
  return {};
}

// The number's source text is read again, so "1.5" fails as not whole ("concurrency: 1.5 不是整数")
// and a value past the int64 range fails rather than being cut.
base::Status assign(std::string_view key, std::int64_t* into, const Json& v) {
  if (!v.IsNumber()) return wrongType(key, "整数", v);
  const std::string_view text = v.Text();
  const base::DecimalInt n = base::ReadDecimal(text);
  if (!n.Whole) return Fail(fmt::format("{}: {} 不是整数", key, text));
  if (n.Overflow) return Fail(fmt::format("{}: {} 超出整数范围", key, text));
  *into = n.Value;
  return {};
}

// Null elements become "" so the other strings keep their positions. A null for the whole member
// never reaches here, because DecodeObject skips null members.
base::Status assign(std::string_view key, std::optional<std::vector<std::string>>* into,
                    const Json& v) {
  if (!v.IsArray()) return wrongType(key, "字符串数组", v);
  std::vector<std::string> items;
  items.reserve(v.Items().size());
  for (std::size_t i = 0; i < v.Items().size(); ++i) {
    const Json& item = v.Items()[i];
    if (item.IsNull()) {  // a null element decodes to the empty string
      items.emplace_back();
      continue;
    }
    if (!item.IsString()) {
      return wrongType(fmt::format("{}[{}]", key, i), "字符串", item);
    }
    items.emplace_back(item.Text());
  }
  *into = std::move(items);
  return {};
}

// Null elements are dropped: ["a", null, "b"] gives {"a", "b"}. An error still names the element's
// index in the source array.
base::Status assign(std::string_view key, std::vector<std::string>* into, const Json& v) {
  if (!v.IsArray()) return wrongType(key, "字符串数组", v);
  std::vector<std::string> items;
  items.reserve(v.Items().size());
  for (std::size_t i = 0; i < v.Items().size(); ++i) {
    const Json& item = v.Items()[i];
    if (item.IsNull()) continue;
    if (!item.IsString()) return wrongType(fmt::format("{}[{}]", key, i), "字符串", item);
    items.emplace_back(item.Text());
  }
  *into = std::move(items);
  return {};
}

// Each non-null element must be exactly two strings; a bad one is reported with its full path,
// such as "rename[1][0]".
base::Status assign(std::string_view key, TextPairs* into, const Json& v) {
  if (!v.IsArray()) return wrongType(key, "数组", v);
  TextPairs pairs;
  pairs.reserve(v.Items().size());
  for (std::size_t i = 0; i < v.Items().size(); ++i) {
    const Json& item = v.Items()[i];
    if (item.IsNull()) continue;
    const std::string at = fmt::format("{}[{}]", key, i);
    if (!item.IsArray() || item.Items().size() != 2) {
      return Fail(fmt::format("{}: 应为两个字符串的数组 [表达式, 替换文本]", at));
    }
    for (std::size_t j = 0; j < 2; ++j) {
      if (!item.Items()[j].IsString()) {
        return wrongType(fmt::format("{}[{}]", at, j), "字符串", item.Items()[j]);
      }
    }
    pairs.emplace_back(std::string(item.Items()[0].Text()), std::string(item.Items()[1].Text()));
  }
  *into = std::move(pairs);
  return {};
}

// The exact pass runs first, so an exactly named field wins over an earlier one that only matches
// by case. "OUT" falls through to the second pass and finds "out".
const JsonField* match(std::string_view name, std::span<const JsonField> fields) {
  for (const JsonField& f : fields) {
    if (f.Key == name) return &f;
  }
  for (const JsonField& f : fields) {
    if (base::EqualFold(f.Key, name)) return &f;
  }
  return nullptr;
}

}  // namespace

std::string_view SkipBom(std::string_view text) {
  if (text.size() >= 3 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Stops at the first member that fails, leaving the fields set before it. A name is added to
// `unknown` even when its value is null; the linear search keeps each name once.
base::Status DecodeObject(std::string_view text, std::span<const JsonField> fields,
                          std::vector<std::string>* unknown) {
  if (base::Status s = checkDepth(text); !s) return s;
  // Members are applied in document order, so the last of a repeated name wins even when
  // the repeats differ in letter case; invalid UTF-8 in a string is read as U+FFFD.
  base::ParseOptions options;
  options.LenientUtf8 = true;
  options.MergeDuplicates = false;
  base::Result<Json> doc = base::ParseJson(text, options);
  if (!doc) return Fail(doc.error());
  if (!doc->IsObject()) return Fail(fmt::format("应为 JSON 对象，实际是{}", kindName(*doc)));
  for (const auto& [name, value] : doc->Members()) {
    const JsonField* f = match(name, fields);
    if (f == nullptr && unknown != nullptr &&
        std::find(unknown->begin(), unknown->end(), name) == unknown->end()) {
      unknown->push_back(name);
    }
    if (f == nullptr || value.IsNull()) continue;
    // Dispatches on the pointer type held in Into. Errors name the field's Key, not the document's
    // spelling of it.
    base::Status s = std::visit([&](auto* into) { return assign(f->Key, into, value); }, f->Into);
    if (!s) return s;
  }
  return {};
}

}  // namespace tn::config
