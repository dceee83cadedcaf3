#pragma once
// A generic JSON value whose numbers keep their exact decimal text, our own reader for it,
// and a writer for the layouts this program produces.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

  Json() noexcept : container_(nullptr) {}  // null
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
  const std::string& Text() const { return hasText() ? text_ : emptyText(); }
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
  bool hasText() const { return kind_ == Kind::Number || kind_ == Kind::String; }
  static const std::string& emptyText();
  void release();

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  // A node list of 50,000 objects holds close to a million values, so each value is one
  // kind byte and either its text or one pointer to its container. An empty array or object
  // owns no container at all.
  union {
    std::string text_;  // Number, String
    void* container_;   // Array (Array*), Object (Object*); nullptr when empty or no container
  };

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

/// Parses JSON text. Numbers of any size keep their text; a lone surrogate escape reads as
/// U+FFFD. The error carries the reader's position ("line 1, column 5: ...").
Result<Json> ParseJson(std::string_view text, ParseOptions options = {});

/// A value seen without owning it: its kind, the text of a string (decoded) or a number (as
/// written), the truth of a bool, and a list or object either as a value (`Tree`) or as its
/// JSON text (`Text`, known to be valid). The lenient conversions read values through it.
struct JsonView {
  bool Present = false;  ///< false: the member is absent
  Json::Kind Kind = Json::Kind::Null;
  std::string_view Text;
  bool Truth = false;
  const Json* Tree = nullptr;
  /// A view of `v`, which must outlive it; nullptr gives an absent value.
  static JsonView Of(const Json* v);
};

/// A list read from an answer for its objects. Each object with members is kept as its JSON
/// text, empty objects are only counted, and every other element is kept as its text too, so
/// the list costs about its own bytes whatever it holds, and no value is built until a
/// reader asks for one.
class JsonList {
 public:
  /// Every element.
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Objects with members: the elements that can become a node.
  std::size_t FullObjects() const { return objects_; }

  /// Visits the elements in order: `object` for each object (an empty one included), `others`
  /// once for each run of consecutive elements that are not objects, with their number.
  void Walk(const std::function<void(const Json&)>& object,
            const std::function<void(std::size_t)>& others) const;
  /// The same with each object as its JSON text ("{}" for an empty one), which MemberReader
  /// reads; the list is left empty.
  void Drain(const std::function<void(std::string_view)>& object,
             const std::function<void(std::size_t)>& others);
  /// Visits every element in order as a value read back from its text.
  void ForEach(const std::function<void(const Json&)>& element) const;
  /// Every element as a value (for tests and short lists).
  std::vector<Json> Values() const;

  /// The most element text that can still come. Once the kept text outgrows a small first
  /// buffer it takes room for all of that at once, so adding copies little of what is kept
  /// and a short list does not claim the room of a long answer.
  void ExpectAtMost(std::size_t bytes) { most_ = text_.size() + bytes; }
  /// An object with members, given as its valid JSON text.
  void AddObject(std::string_view text);
  void AddEmptyObject();
  /// An element that is not an object, given as its valid JSON text.
  void AddOther(std::string_view text);

 private:
  enum class RunKind : std::uint8_t { Objects, EmptyObjects, Others };
  struct Run {
    RunKind kind;
    std::size_t count;
  };
  void grow(RunKind kind);
  void addText(std::string_view text);

  std::vector<Run> runs_;
  // The text of each object with members and each other element in list order, each
  // followed by a line feed.
  std::string text_;
  std::size_t size_ = 0;
  std::size_t objects_ = 0;
  std::size_t most_ = 0;  // the most text the list can reach; 0 when not known
};

/// Reads the members of objects whose JSON text is known to be valid (as JsonList::Drain hands
/// them out) without building values: no allocation per member, strings without escapes
/// seen in place.
class MemberReader {
 public:
  /// Starts on `object`, the whole text of one object. Names and values handed out stay
  /// valid until the next Start and while the text lives.
  void Start(std::string_view object);
  /// The next member in document order, repeats included (the last one of a name is the
  /// value a reader of the whole object keeps); false after the last.
  bool Next(std::string_view& name, JsonView& value);

 private:
  std::string_view string(const char*& p);

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  std::string scratch_;  // decoded strings; reserved to the object's size, so it never moves
};

/// Reads an answer that holds one list: a top-level array, or the array under the member
/// `member` of a top-level object (the last member of that name counts; other members are
/// checked for syntax but not kept). Returns nullopt when the answer holds no such list.
/// Errors as for ParseJson.
Result<std::optional<JsonList>> ParseListAnswer(std::string_view text, std::string_view member,
                                                ParseOptions options = {});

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
/// text, "true"/"false", "null", and lists and objects as compact JSON (WriteJson) with the
/// names of objects sorted.
std::string PrintJson(const Json& value);
/// Appends the quoted, escaped form of one string.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace tn::base
