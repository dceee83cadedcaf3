#pragma once
// A generic JSON value whose numbers keep their exact decimal text, read through
// nlohmann-json's SAX interface, and a writer for the layouts this program produces.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tn::base {

class Json {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Json>;
  /// Members in document order; a repeated name keeps its first position and last value.
  using Object = std::vector<std::pair<std::string, Json>>;

  Json() = default;  // null
  ~Json();
  static Json Bool(bool b);
  /// A number given by its exact decimal text (not checked).
  static Json Number(std::string text);
  static Json String(std::string s);
  static Json MakeArray(Array items = {});
  static Json MakeObject(Object members = {});

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsObject() const { return kind_ == Kind::Object; }

  bool AsBool() const { return bool_; }
  /// The string of a String, the exact text of a Number; empty otherwise.
  const std::string& Text() const { return text_; }
  /// The items of an array (empty for other kinds). The mutable form turns any other value
  /// into an empty array first.
  const Array& Items() const;
  Array& Items();
  /// The members of an object (empty for other kinds). The mutable form turns any other
  /// value into an empty object first.
  const Object& Members() const;
  Object& Members();

  /// The member of that exact name, or nullptr (also when this is no object).
  const Json* Find(std::string_view name) const;
  /// Sets a member, replacing the value of an existing one.
  void Set(std::string name, Json value);
  /// Appends to an array.
  void Push(Json value);

  bool operator==(const Json& other) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;
  // The container of an Array or Object, owned; one pointer keeps every value small
  // (a node list of 50,000 objects holds close to a million values).
  void* container_ = nullptr;
  void release();

 public:
  Json(const Json& other);
  Json& operator=(const Json& other);
  Json(Json&& other) noexcept;
  Json& operator=(Json&& other) noexcept;
};

struct ParseOptions {
  /// Read only the first value and ignore what follows it.
  bool FirstValueOnly = false;
  /// Replace invalid UTF-8 with U+FFFD instead of failing.
  bool LenientUtf8 = false;
  /// Merge a repeated member name into its first place (last value wins). When false,
  /// every member is kept in document order, repeats included.
  bool MergeDuplicates = true;
};

/// Parses JSON text. The error carries the reader's position ("line 1, column 5: ...").
Result<Json> ParseJson(std::string_view text, ParseOptions options = {});

struct WriteOptions {
  /// Indentation per level; 0 writes compact JSON.
  int Indent = 2;
  /// Write object members in ascending byte order of their names.
  bool SortKeys = false;
};

/// Encodes a value: <, >, & and U+2028, U+2029 as \u escapes, invalid UTF-8 as U+FFFD,
/// empty arrays and objects as [] and {}. No final line feed.
std::string WriteJson(const Json& value, WriteOptions options = {});
/// The plain printed form of a value, as messages quote it: strings and numbers as their
/// text, "true"/"false", "<nil>" for null, "[a b]" for lists and "map[k:v]" with the
/// names sorted for objects.
std::string PrintJson(const Json& value);
/// Appends the quoted, escaped form of one string.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace tn::base
