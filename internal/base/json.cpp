#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/strings.h"

namespace tn::base {

Json::~Json() { release(); }

const std::string& Json::emptyText() {
  static const std::string kEmpty;
  return kEmpty;
}

void Json::release() {
  if (hasText()) {
    text_.~basic_string();
  } else if (container_ != nullptr) {
    if (kind_ == Kind::Array) {
      delete static_cast<Array*>(container_);
    } else {
      delete static_cast<Object*>(container_);
    }
  }
  kind_ = Kind::Null;
  container_ = nullptr;
}

Json::Json(const Json& other) : kind_(other.kind_), bool_(other.bool_) {
  if (hasText()) {
    new (&text_) std::string(other.text_);
  } else if (other.container_ == nullptr) {
    container_ = nullptr;
  } else if (kind_ == Kind::Array) {
    container_ = new Array(*static_cast<const Array*>(other.container_));
  } else {
    container_ = new Object(*static_cast<const Object*>(other.container_));
  }
}

Json& Json::operator=(const Json& other) {
  if (this != &other) {
    Json copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Json::Json(Json&& other) noexcept : kind_(other.kind_), bool_(other.bool_) {
  if (hasText()) {
    new (&text_) std::string(std::move(other.text_));
  } else {
    container_ = std::exchange(other.container_, nullptr);
  }
}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    bool_ = other.bool_;
    if (hasText()) {
      new (&text_) std::string(std::move(other.text_));
    } else {
      container_ = std::exchange(other.container_, nullptr);
    }
  }
  return *this;
}

Json Json::Bool(bool b) {
  Json j;
  j.kind_ = Kind::Bool;
  j.bool_ = b;
  return j;
}

Json Json::Number(std::string text) {
  Json j;
  j.kind_ = Kind::Number;
  new (&j.text_) std::string(std::move(text));
  return j;
}

Json Json::String(std::string s) {
  Json j;
  j.kind_ = Kind::String;
  new (&j.text_) std::string(std::move(s));
  return j;
}

Json Json::MakeArray(Array items) {
  Json j;
  j.kind_ = Kind::Array;
  if (!items.empty()) j.container_ = new Array(std::move(items));
  return j;
}

Json Json::MakeObject(Object members) {
  Json j;
  j.kind_ = Kind::Object;
  if (!members.empty()) j.container_ = new Object(std::move(members));
  return j;
}

namespace {
const Json::Array kNoItems;
const Json::Object kNoMembers;
}  // namespace

const Json::Array& Json::Items() const {
  return kind_ == Kind::Array && container_ ? *static_cast<const Array*>(container_) : kNoItems;
}
Json::Array& Json::Items() {
  if (kind_ != Kind::Array) *this = MakeArray();
  if (container_ == nullptr) container_ = new Array();
  return *static_cast<Array*>(container_);
}
const Json::Object& Json::Members() const {
  return kind_ == Kind::Object && container_ ? *static_cast<const Object*>(container_)
                                             : kNoMembers;
}
Json::Object& Json::Members() {
  if (kind_ != Kind::Object) *this = MakeObject();
  if (container_ == nullptr) container_ = new Object();
  return *static_cast<Object*>(container_);
}

const Json* Json::Find(std::string_view name) const {
  for (const auto& [key, value] : Members()) {
    if (key == name) return &value;
  }
  return nullptr;
}

void Json::Set(std::string name, Json value) {
  Object& members = Members();
  for (auto& [key, old] : members) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  members.emplace_back(std::move(name), std::move(value));
}

void Json::Push(Json value) { Items().push_back(std::move(value)); }

bool Json::operator==(const Json& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return bool_ == other.bool_;
    case Kind::Number:
    case Kind::String: return text_ == other.text_;
    case Kind::Array: return Items() == other.Items();
    case Kind::Object: return Members() == other.Members();
  }
  return false;
}

namespace {

constexpr std::size_t kMaxDepth = 512;  // deeper input is refused, not recursed into
constexpr std::size_t kIndexFrom = 32;  // objects this large get a name index while read

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A strict reader of RFC 8259 JSON text into Json values. Numbers are checked against the
// grammar and kept as their text, whatever their size; "\ud800" without its partner reads as
// U+FFFD. Containers are read recursively up to kMaxDepth. The items of every open array and
// the members of every open object wait on two shared stacks and move into a container of
// exactly their size when it closes, so no container grows by doubling.
class Reader {
 public:
  // `checkUtf8` asks for the bytes of strings to be checked, for text not known to be valid.
  Reader(std::string_view text, const ParseOptions& options, bool checkUtf8)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()),
        options_(options), checkUtf8_(checkUtf8) {}

  bool document(Json& out) {
    if (!value(out)) return false;
    return finish();
  }

  // The list of a list answer; see ParseListAnswer.
  bool listAnswer(std::string_view member, std::optional<JsonList>& out) {
    skipSpace();
    if (p_ == end_) return fail("JSON 意外结束");
    if (*p_ == '[') {
      out.emplace();
      if (!list(*out)) return false;
    } else if (*p_ == '{') {
      ++p_;
      if (!enter()) return false;
      skipSpace();
      if (p_ < end_ && *p_ == '}') {
        ++p_;
      } else {
        std::string name;
        for (;;) {
          skipSpace();
          if (!key(name)) return false;
          skipSpace();
          if (!expect(':')) return false;
          skipSpace();
          if (name == member && p_ < end_ && *p_ == '[') {
            out.emplace();
            if (!list(*out)) return false;
          } else {
            if (name == member) out.reset();
            if (!skip()) return false;
          }
          skipSpace();
          if (p_ < end_ && *p_ == ',') {
            ++p_;
            continue;
          }
          if (!expect('}')) return false;
          break;
        }
      }
      --depth_;
    } else if (!skip()) {
      return false;
    }
    return finish();
  }

  std::string error() const {
    if (errorAt_ == nullptr) return error_;
    std::size_t line = 1;
    const char* lineStart = begin_;
    for (const char* q = begin_; q < errorAt_; ++q) {
      if (*q == '\n') {
        ++line;
        lineStart = q + 1;
      }
    }
    return fmt::format("line {}, column {}: {}", line, errorAt_ - lineStart + 1, error_);
  }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    errorAt_ = p_;
    return false;
  }
  bool unexpected() {
    if (p_ == end_) return fail("JSON 意外结束");
    const auto c = static_cast<unsigned char>(*p_);
    if (c >= 0x20 && c < 0x7F) return fail(fmt::format("意外的字符 '{}'", static_cast<char>(c)));
    return fail(fmt::format("意外的字节 0x{:02X}", c));
  }
  bool expect(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return unexpected();
  }
  // A member name: a string must start here.
  bool key(std::string& out) {
    if (p_ == end_ || *p_ != '"') return unexpected();
    return string(out);
  }
  bool enter() {
    if (++depth_ > kMaxDepth) {
      error_ = "JSON 嵌套超过 512 层";
      errorAt_ = nullptr;
      return false;
    }
    return true;
  }
  void skipSpace() {
    while (p_ < end_ && isSpace(*p_)) ++p_;
  }
  bool finish() {
    if (options_.FirstValueOnly) return true;
    skipSpace();
    if (p_ != end_) return fail("JSON 值之后还有内容");
    return true;
  }

  bool value(Json& out) {
    skipSpace();
    if (p_ == end_) return unexpected();
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Json::String(std::move(s));
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = Json::Bool(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = Json::Bool(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = Json();
        return true;
      default: {
        const char* start = p_;
        if (!number()) return false;
        out = Json::Number(std::string(start, p_));
        return true;
      }
    }
  }

  // Checks one value and keeps nothing of it.
  bool skip() {
    skipSpace();
    if (p_ == end_) return unexpected();
    switch (*p_) {
      case '{':
      case '[': {
        const char close = *p_ == '{' ? '}' : ']';
        const bool isObject = close == '}';
        ++p_;
        if (!enter()) return false;
        skipSpace();
        if (p_ < end_ && *p_ == close) {
          ++p_;
          --depth_;
          return true;
        }
        for (;;) {
          if (isObject) {
            skipSpace();
            if (!key(scratch_)) return false;
            skipSpace();
            if (!expect(':')) return false;
          }
          if (!skip()) return false;
          skipSpace();
          if (p_ < end_ && *p_ == ',') {
            ++p_;
            continue;
          }
          if (!expect(close)) return false;
          --depth_;
          return true;
        }
      }
      case '"': return string(scratch_);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) >= word.size() &&
        std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      return true;
    }
    return fail("无效的字面量");
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    const auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
    const auto digits = [&] {
      if (!digit()) return false;
      while (digit()) ++p_;
      return true;
    };
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return negative && p_ < end_ ? fail("无效的数字") : unexpected();
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return fail("无效的数字");
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return fail("无效的数字");
    }
    return true;
  }

  // Reads four hexadecimal digits after "\u".
  bool hex4(char32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) return unexpected();
      const int v = hexValue(*p_);
      if (v < 0) return fail("无效的 \\u 转义");
      out = (out << 4) | static_cast<char32_t>(v);
    }
    return true;
  }

  // A string starting at the opening quote, decoded into `out`.
  bool string(std::string& out) {
    out.clear();
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || (c >= 0x80 && checkUtf8_)) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return unexpected();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("字符串里有未转义的控制字符");
      if (c >= 0x80) {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        std::size_t i = 0;
        const char32_t r = DecodeRune(rest, i);
        if (r == 0xFFFD && rest.substr(0, 3) != "\xEF\xBF\xBD") {
          return fail("字符串里有无效的 UTF-8");
        }
        out.append(p_, i);
        p_ += i;
        continue;
      }
      // A backslash.
      ++p_;
      if (p_ == end_) return unexpected();
      const char e = *p_++;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t r = 0;
          if (!hex4(r)) return false;
          if (r >= 0xD800 && r <= 0xDBFF) {
            // A high surrogate counts only with a low one right after it.
            char32_t low = 0;
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const char* back = p_;
              p_ += 2;
              if (!hex4(low)) return false;
              if (low >= 0xDC00 && low <= 0xDFFF) {
                r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
              } else {
                p_ = back;
                r = 0xFFFD;
              }
            } else {
              r = 0xFFFD;
            }
          } else if (r >= 0xDC00 && r <= 0xDFFF) {
            r = 0xFFFD;
          }
          AppendRune(out, r);
          break;
        }
        default:
          --p_;
          return fail("无效的转义");
      }
    }
  }

  bool array(Json& out) {
    ++p_;
    if (!enter()) return false;
    skipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      out = Json::MakeArray();
      return true;
    }
    const std::size_t start = items_.size();
    for (;;) {
      Json item;
      if (!value(item)) return false;
      items_.push_back(std::move(item));
      skipSpace();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (!expect(']')) return false;
      break;
    }
    Json::Array items;
    items.reserve(items_.size() - start);
    std::move(items_.begin() + static_cast<std::ptrdiff_t>(start), items_.end(),
              std::back_inserter(items));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(start), items_.end());
    --depth_;
    out = Json::MakeArray(std::move(items));
    return true;
  }

  bool object(Json& out) {
    ++p_;
    if (!enter()) return false;
    skipSpace();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      out = Json::MakeObject();
      return true;
    }
    const std::size_t start = members_.size();
    std::unordered_map<std::string, std::size_t> index;  // filled once the object grows
    std::string name;
    for (;;) {
      skipSpace();
      if (!key(name)) return false;
      skipSpace();
      if (!expect(':')) return false;
      Json v;
      if (!value(v)) return false;
      put(start, index, std::move(name), std::move(v));
      skipSpace();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (!expect('}')) return false;
      break;
    }
    Json::Object members;
    members.reserve(members_.size() - start);
    std::move(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end(),
              std::back_inserter(members));
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end());
    --depth_;
    out = Json::MakeObject(std::move(members));
    return true;
  }

  // Adds a member of the object whose members begin at `start`, merging a repeated name
  // into its first place when asked to.
  void put(std::size_t start, std::unordered_map<std::string, std::size_t>& index,
           std::string name, Json v) {
    const std::size_t count = members_.size() - start;
    if (!options_.MergeDuplicates) {
      members_.emplace_back(std::move(name), std::move(v));
      return;
    }
    if (count < kIndexFrom) {
      for (std::size_t i = start; i < members_.size(); ++i) {
        if (members_[i].first == name) {
          members_[i].second = std::move(v);
          return;
        }
      }
      members_.emplace_back(std::move(name), std::move(v));
      if (count + 1 == kIndexFrom) {
        for (std::size_t i = start; i < members_.size(); ++i) {
          index.emplace(members_[i].first, i - start);
        }
      }
      return;
    }
    auto [it, fresh] = index.emplace(name, count);
    if (!fresh) {
      members_[start + it->second].second = std::move(v);
    } else {
      members_.emplace_back(std::move(name), std::move(v));
    }
  }

  // The elements of a list answer's list: objects as values, empty objects and every other
  // element only as counts and text.
  bool list(JsonList& out) {
    ++p_;
    if (!enter()) return false;
    skipSpace();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skipSpace();
      if (p_ < end_ && *p_ == '{') {
        const char* open = p_++;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          out.AddEmptyObject();
        } else {
          p_ = open;
          Json element;
          if (!object(element)) return false;
          out.AddObject(std::move(element));
        }
      } else {
        const char* start = p_;
        if (!skip()) return false;
        out.AddOther(std::string_view(start, static_cast<std::size_t>(p_ - start)));
      }
      skipSpace();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      if (!expect(']')) return false;
      break;
    }
    --depth_;
    return true;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  ParseOptions options_;
  const bool checkUtf8_;
  std::size_t depth_ = 0;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
  std::string scratch_;
  std::string error_;
  const char* errorAt_ = nullptr;
};

// Reads `text` with `read(reader)`; invalid UTF-8 is replaced by U+FFFD first when the
// options ask for it, and otherwise checked in strings.
template <class Read>
bool withReader(std::string_view text, const ParseOptions& options, std::string& error,
                Read read) {
  std::string fixed;
  const bool valid = IsValidUtf8(text);
  if (!valid && options.LenientUtf8) {
    fixed = ToValidUtf8(text);
    text = fixed;
  }
  Reader reader(text, options, !valid && !options.LenientUtf8);
  if (read(reader)) return true;
  error = reader.error();
  return false;
}

}  // namespace

Result<Json> ParseJson(std::string_view text, ParseOptions options) {
  Json out;
  std::string error;
  if (!withReader(text, options, error, [&](Reader& r) { return r.document(out); })) {
    return Fail(std::move(error));
  }
  return out;
}

Result<std::optional<JsonList>> ParseListAnswer(std::string_view text, std::string_view member,
                                                ParseOptions options) {
  std::optional<JsonList> out;
  std::string error;
  if (!withReader(text, options, error, [&](Reader& r) { return r.listAnswer(member, out); })) {
    return Fail(std::move(error));
  }
  return out;
}

void JsonList::grow(RunKind kind) {
  ++size_;
  if (!runs_.empty() && runs_.back().kind == kind) {
    ++runs_.back().count;
  } else {
    runs_.push_back(Run{kind, 1});
  }
}

void JsonList::AddObject(Json object) {
  objects_.push_back(std::move(object));
  grow(RunKind::Objects);
}

void JsonList::AddEmptyObject() { grow(RunKind::EmptyObjects); }

void JsonList::AddOther(std::string_view text) {
  // A line feed can stand in the text only as white space between tokens: a string holds
  // it escaped. So one line feed ends each element.
  const std::size_t from = others_.size();
  others_.append(text);
  std::replace_if(others_.begin() + static_cast<std::ptrdiff_t>(from), others_.end(),
                  [](char c) { return c == '\n'; }, ' ');
  others_.push_back('\n');
  grow(RunKind::Others);
}

void JsonList::Walk(const std::function<void(const Json&)>& object,
                    const std::function<void(std::size_t)>& others) const {
  static const Json kEmptyObject = Json::MakeObject();
  std::size_t next = 0;
  for (const Run& run : runs_) {
    switch (run.kind) {
      case RunKind::Objects:
        for (std::size_t i = 0; i < run.count; ++i) object(objects_[next++]);
        break;
      case RunKind::EmptyObjects:
        for (std::size_t i = 0; i < run.count; ++i) object(kEmptyObject);
        break;
      case RunKind::Others:
        others(run.count);
        break;
    }
  }
}

void JsonList::Drain(const std::function<void(const Json&)>& object,
                     const std::function<void(std::size_t)>& others) {
  static const Json kEmptyObject = Json::MakeObject();
  std::string().swap(others_);
  std::size_t next = 0;
  for (const Run& run : runs_) {
    switch (run.kind) {
      case RunKind::Objects:
        for (std::size_t i = 0; i < run.count; ++i) {
          const Json element = std::move(objects_[next++]);
          object(element);
        }
        break;
      case RunKind::EmptyObjects:
        for (std::size_t i = 0; i < run.count; ++i) object(kEmptyObject);
        break;
      case RunKind::Others:
        others(run.count);
        break;
    }
  }
  *this = JsonList();
}

void JsonList::ForEach(const std::function<void(const Json&)>& element) const {
  static const Json kEmptyObject = Json::MakeObject();
  std::size_t next = 0;
  std::size_t at = 0;  // in others_
  for (const Run& run : runs_) {
    for (std::size_t i = 0; i < run.count; ++i) {
      switch (run.kind) {
        case RunKind::Objects: element(objects_[next++]); break;
        case RunKind::EmptyObjects: element(kEmptyObject); break;
        case RunKind::Others: {
          const std::size_t end = others_.find('\n', at);
          // The text was read once already, so it reads again.
          Result<Json> v = ParseJson(std::string_view(others_).substr(at, end - at));
          at = end + 1;
          element(v ? *v : Json());
          break;
        }
      }
    }
  }
}

std::vector<Json> JsonList::Values() const {
  std::vector<Json> out;
  out.reserve(size_);
  ForEach([&](const Json& v) { out.push_back(v); });
  return out;
}

namespace {

void appendPrinted(std::string& out, const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: out += "<nil>"; return;
    case Json::Kind::Bool: out += v.AsBool() ? "true" : "false"; return;
    case Json::Kind::Number:
    case Json::Kind::String: out += v.Text(); return;
    case Json::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : v.Items()) {
        if (!first) out.push_back(' ');
        first = false;
        appendPrinted(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::Kind::Object: {
      std::vector<const std::pair<std::string, Json>*> order;
      order.reserve(v.Members().size());
      for (const auto& m : v.Members()) order.push_back(&m);
      std::stable_sort(order.begin(), order.end(),
                       [](auto* a, auto* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      for (const auto* m : order) {
        if (!first) out.push_back(' ');
        first = false;
        out += m->first;
        out.push_back(':');
        appendPrinted(out, m->second);
      }
      out.push_back(']');
      return;
    }
  }
}

}  // namespace

std::string PrintJson(const Json& value) {
  std::string out;
  appendPrinted(out, value);
  return out;
}

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '<': case '>': case '&': case 0x7F:
          break;
        default:
          if (c >= 0x20) {
            out.push_back(static_cast<char>(c));
            continue;
          }
      }
      if (c == 0x7F) {
        out.push_back(static_cast<char>(c));
        continue;
      }
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      continue;
    }
    const std::size_t start = i;
    const char32_t r = DecodeRune(s, i);
    if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else if (r == 0xFFFD && (i - start != 3 || s.substr(start, 3) != "\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out.push_back('"');
}

namespace {

void writeValue(std::string& out, const Json& v, const WriteOptions& o, int depth) {
  const auto newline = [&](int d) {
    if (o.Indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(d * o.Indent), ' ');
  };
  switch (v.kind()) {
    case Json::Kind::Null: out += "null"; return;
    case Json::Kind::Bool: out += v.AsBool() ? "true" : "false"; return;
    case Json::Kind::Number: out += v.Text(); return;
    case Json::Kind::String: AppendJsonString(out, v.Text()); return;
    case Json::Kind::Array: {
      const auto& items = v.Items();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        writeValue(out, items[i], o, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case Json::Kind::Object: {
      const auto& members = v.Members();
      if (members.empty()) {
        out += "{}";
        return;
      }
      std::vector<const std::pair<std::string, Json>*> order;
      order.reserve(members.size());
      for (const auto& m : members) order.push_back(&m);
      if (o.SortKeys) {
        std::stable_sort(order.begin(), order.end(),
                         [](auto* a, auto* b) { return a->first < b->first; });
      }
      out.push_back('{');
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        AppendJsonString(out, order[i]->first);
        out += o.Indent > 0 ? ": " : ":";
        writeValue(out, order[i]->second, o, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string WriteJson(const Json& value, WriteOptions options) {
  std::string out;
  writeValue(out, value, options, 0);
  return out;
}

}  // namespace tn::base
