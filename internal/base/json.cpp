#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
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

JsonView JsonView::Of(const Json* v) {
  JsonView r;
  if (v == nullptr) return r;
  r.Present = true;
  r.Kind = v->kind();
  switch (r.Kind) {
    case Json::Kind::Null: break;
    case Json::Kind::Bool: r.Truth = v->AsBool(); break;
    case Json::Kind::Number:
    case Json::Kind::String: r.Text = v->Text(); break;
    case Json::Kind::Array:
    case Json::Kind::Object: r.Tree = v; break;
  }
  return r;
}

namespace {

constexpr std::size_t kMaxDepth = 512;  // deeper input is refused, not recursed into
constexpr std::size_t kIndexFrom = 32;  // objects this large get a name index while read

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Bytes that end a run of plain string content: the closing quote, a backslash, a control
// character, and the first byte of a multi-byte UTF-8 sequence (checked on its own).
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;

// Of eight bytes read at once: the high bit set in each byte that is a quote or a backslash
// (and maybe in bytes past the first such one).
std::uint64_t quoteOrBackslashBits(std::uint64_t v) {
  const std::uint64_t quote = v ^ (kOnes * '"'), slash = v ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash)) & kHigh;
}

// The end of the plain run of string content that starts at `p`.
const char* plainRun(const char* p, const char* end) {
  // Eight bytes at a time while none of them stops the run.
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if ((quoteOrBackslashBits(v) | ((v - kOnes * 0x20) & kHigh) | (v & kHigh)) != 0) break;
    p += 8;
  }
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The end of the string content that starts at `p` in text known to be valid: the first
// quote or backslash.
const char* quoteOrBackslash(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    const std::uint64_t found = quoteOrBackslashBits(v);
    if (found != 0) return p + std::countr_zero(found) / 8;
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

// A strict reader of RFC 8259 JSON text into Json values. Numbers are checked against the
// grammar and kept as their text, whatever their size; "\ud800" without its partner reads as
// U+FFFD; the bytes of strings must be valid UTF-8. Containers are read recursively up to
// kMaxDepth. The items of every open array and the members of every open object wait on two
// shared stacks and move into a container of exactly their size when it closes, so no
// container grows by doubling.
class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()),
        options_(options) {}

  // Appends the decoded string that starts at `p` (its opening quote) to `out`; the text is
  // known to be valid.
  static std::string_view decodeAt(const char* p, const char* end, std::string& out) {
    Reader r(std::string_view(p, static_cast<std::size_t>(end - p)), ParseOptions{});
    const std::size_t from = out.size();
    r.string(out);
    return std::string_view(out).substr(from);
  }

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
    out.clear();
    return string(out);
  }
  // A member name that is only checked.
  bool skipKey() {
    if (p_ == end_ || *p_ != '"') return unexpected();
    return skipString();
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
            if (!skipKey()) return false;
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
      case '"': return skipString();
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

  // Moves past a run of one or more decimal digits; false when none is here. The run is
  // found through a local pointer and p_ written once: clang 16 at -O3 turned the former
  // form, a lambda that called another lambda reading p_ and end_ while it advanced p_,
  // into a loop that read the first digit forever (its argument promotion moved the reads
  // of p_ out of the loop).
  bool digits() {
    const char* q = p_;
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
    if (q == p_) return false;
    p_ = q;
    return true;
  }

  // Reads four hexadecimal digits after "\u".
  bool hex4(char32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) return unexpected();
      const int v = HexValue(*p_);
      if (v < 0) return fail("无效的 \\u 转义");
      out = (out << 4) | static_cast<char32_t>(v);
    }
    return true;
  }

  // The byte length of the UTF-8 sequence at p_, or 0 (with the error set) when invalid.
  std::size_t codePoint() {
    const std::size_t width =
        Utf8Width(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    if (width == 0) fail("字符串里有无效的 UTF-8");
    return width;
  }

  // A string starting at the opening quote, checked and passed over.
  bool skipString() { return scanString<false>(nullptr); }

  // A string starting at the opening quote, decoded and appended to `out`.
  bool string(std::string& out) { return scanString<true>(&out); }

  // Both of the above: one reading, which keeps the text only when asked to.
  template <bool Keep>
  bool scanString(std::string* out) {
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      p_ = plainRun(p_, end_);
      if constexpr (Keep) out->append(run, p_);
      if (p_ == end_) return unexpected();
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("字符串里有未转义的控制字符");
      if (c >= 0x80) {
        const std::size_t width = codePoint();
        if (width == 0) return false;
        if constexpr (Keep) out->append(p_, width);
        p_ += width;
        continue;
      }
      // A backslash.
      ++p_;
      if (p_ == end_) return unexpected();
      const char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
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
          if constexpr (Keep) AppendCodePoint(*out, r);
          continue;
        }
        default:
          --p_;
          return fail("无效的转义");
      }
      if constexpr (Keep) out->push_back(plain);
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
    --depth_;
    out = Json::MakeArray(takeFrom(items_, start));
    return true;
  }

  // The elements of `stack` from `start` on, moved into a container of their own.
  template <class T>
  static std::vector<T> takeFrom(std::vector<T>& stack, std::size_t start) {
    const auto from = stack.begin() + static_cast<std::ptrdiff_t>(start);
    std::vector<T> out(std::make_move_iterator(from), std::make_move_iterator(stack.end()));
    stack.erase(from, stack.end());
    return out;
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
    --depth_;
    out = Json::MakeObject(takeFrom(members_, start));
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
    // The kept text is never longer than the rest of the answer: each element gives up its
    // comma or the closing bracket for its line feed.
    out.ExpectAtMost(static_cast<std::size_t>(end_ - p_));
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
          if (!skip()) return false;
          out.AddObject(std::string_view(open, static_cast<std::size_t>(p_ - open)));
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
  std::size_t depth_ = 0;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
  std::string error_;
  const char* errorAt_ = nullptr;
};

// Reads `text` with `read(reader)`. When the options ask for invalid UTF-8 to be replaced by
// U+FFFD, the text is read as it is first: outside strings any byte past ASCII is an error
// anyway and inside them it is checked, so a text that reads without error has no invalid
// UTF-8 in what was read, and only a failed read has to look for it, fix it and read again.
template <class Read>
bool withReader(std::string_view text, const ParseOptions& options, std::string& error,
                Read read) {
  {
    Reader reader(text, options);
    if (read(reader)) return true;
    if (!options.LenientUtf8 || IsValidUtf8(text)) {
      error = reader.error();
      return false;
    }
  }
  const std::string fixed = ToValidUtf8(text);
  Reader reader(fixed, options);
  if (read(reader)) return true;
  error = reader.error();
  return false;
}

}  // namespace

Result<Json> ParseJson(std::string_view text, ParseOptions options) {
  Json out;
  std::string error;
  if (!withReader(text, options, error, [&](Reader& r) {
        out = Json();
        return r.document(out);
      })) {
    return Fail(std::move(error));
  }
  return out;
}

Result<std::optional<JsonList>> ParseListAnswer(std::string_view text, std::string_view member,
                                                ParseOptions options) {
  std::optional<JsonList> out;
  std::string error;
  if (!withReader(text, options, error, [&](Reader& r) {
        out.reset();
        return r.listAnswer(member, out);
      })) {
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

void JsonList::addText(std::string_view text) {
  // A line feed can stand in the text only as white space between tokens: a string holds
  // it escaped. So one line feed ends each element.
  const std::size_t from = text_.size();
  const std::size_t need = from + text.size() + 1;
  if (need > text_.capacity()) {
    // Doubling while the text is small, then room for all the list can still hold.
    constexpr std::size_t kSmall = 32 << 10;
    std::size_t room = std::max(need, 2 * text_.capacity());
    if (room > kSmall && most_ >= need) room = most_;
    text_.reserve(room);
  }
  text_.append(text);
  for (std::size_t at = from; (at = text_.find('\n', at)) != std::string::npos; ++at) {
    text_[at] = ' ';
  }
  text_.push_back('\n');
}

void JsonList::AddObject(std::string_view text) {
  addText(text);
  ++objects_;
  grow(RunKind::Objects);
}

void JsonList::AddEmptyObject() { grow(RunKind::EmptyObjects); }

void JsonList::AddOther(std::string_view text) {
  addText(text);
  grow(RunKind::Others);
}

namespace {

// The element text that starts at `at` in a list's text; `at` moves past its line feed.
std::string_view nextElement(std::string_view text, std::size_t& at) {
  const std::size_t end = text.find('\n', at);
  const std::string_view element = text.substr(at, end - at);
  at = end + 1;
  return element;
}

// An element's text read back as a value: it was read once already, so it reads again.
Json valueOf(std::string_view text) {
  Result<Json> v = ParseJson(text);
  return v ? std::move(*v) : Json();
}

}  // namespace

void JsonList::Walk(const std::function<void(const Json&)>& object,
                    const std::function<void(std::size_t)>& others) const {
  static const Json kEmptyObject = Json::MakeObject();
  std::size_t at = 0;
  for (const Run& run : runs_) {
    switch (run.kind) {
      case RunKind::Objects:
        for (std::size_t i = 0; i < run.count; ++i) object(valueOf(nextElement(text_, at)));
        break;
      case RunKind::EmptyObjects:
        for (std::size_t i = 0; i < run.count; ++i) object(kEmptyObject);
        break;
      case RunKind::Others:
        for (std::size_t i = 0; i < run.count; ++i) nextElement(text_, at);
        others(run.count);
        break;
    }
  }
}

void JsonList::Drain(const std::function<void(std::string_view)>& object,
                     const std::function<void(std::size_t)>& others) {
  std::size_t at = 0;
  for (const Run& run : runs_) {
    switch (run.kind) {
      case RunKind::Objects:
        for (std::size_t i = 0; i < run.count; ++i) object(nextElement(text_, at));
        break;
      case RunKind::EmptyObjects:
        for (std::size_t i = 0; i < run.count; ++i) object("{}");
        break;
      case RunKind::Others:
        for (std::size_t i = 0; i < run.count; ++i) nextElement(text_, at);
        others(run.count);
        break;
    }
  }
  *this = JsonList();
}

void JsonList::ForEach(const std::function<void(const Json&)>& element) const {
  static const Json kEmptyObject = Json::MakeObject();
  std::size_t at = 0;
  for (const Run& run : runs_) {
    for (std::size_t i = 0; i < run.count; ++i) {
      if (run.kind == RunKind::EmptyObjects) {
        element(kEmptyObject);
      } else {
        element(valueOf(nextElement(text_, at)));
      }
    }
  }
}

void MemberReader::Start(std::string_view object) {
  p_ = object.data();
  end_ = object.data() + object.size();
  scratch_.clear();
  scratch_.reserve(object.size());  // decoded text is never longer than its JSON text
  ++p_;                             // the opening brace
}

namespace {

const char* skipSpaceAt(const char* p, const char* end) {
  while (p < end && isSpace(*p)) ++p;
  return p;
}

// The end of the string whose opening quote is at `p`; `escaped` tells whether it holds a
// backslash.
const char* stringEnd(const char* p, const char* end, bool& escaped) {
  escaped = false;
  ++p;
  for (;;) {
    p = quoteOrBackslash(p, end);
    if (p >= end) return end;
    if (*p == '"') return p + 1;
    escaped = true;
    p += 2;
  }
}

}  // namespace

std::string_view MemberReader::string(const char*& p) {
  bool escaped = false;
  const char* start = p;
  p = stringEnd(p, end_, escaped);
  if (!escaped) return std::string_view(start + 1, static_cast<std::size_t>(p - start - 2));
  return Reader::decodeAt(start, end_, scratch_);
}

bool MemberReader::Next(std::string_view& name, JsonView& value) {
  // The position lives in a register while the member is read.
  const char* p = skipSpaceAt(p_, end_);
  if (p >= end_ || *p == '}') {
    p_ = p;
    return false;
  }
  if (*p == ',') p = skipSpaceAt(p + 1, end_);
  name = string(p);
  p = skipSpaceAt(p, end_) + 1;  // the colon
  p = skipSpaceAt(p, end_);
  value = JsonView();
  value.Present = true;
  const char* start = p;
  switch (*p) {
    case '"':
      value.Kind = Json::Kind::String;
      value.Text = string(p);
      p_ = p;
      return true;
    case 't':
      value.Kind = Json::Kind::Bool;
      value.Truth = true;
      p_ = p + 4;
      return true;
    case 'f':
      value.Kind = Json::Kind::Bool;
      p_ = p + 5;
      return true;
    case 'n':
      p_ = p + 4;
      return true;
    case '{':
    case '[': {
      // Brackets inside strings do not count.
      std::size_t depth = 0;
      bool escaped = false;
      do {
        switch (*p) {
          case '"': p = stringEnd(p, end_, escaped); continue;
          case '{': case '[': ++depth; break;
          case '}': case ']': --depth; break;
          default: break;
        }
        ++p;
      } while (depth > 0 && p < end_);
      value.Kind = *start == '{' ? Json::Kind::Object : Json::Kind::Array;
      break;
    }
    default:
      value.Kind = Json::Kind::Number;
      while (p < end_ && !isSpace(*p) && *p != ',' && *p != '}') ++p;
      break;
  }
  value.Text = std::string_view(start, static_cast<std::size_t>(p - start));
  p_ = p;
  return true;
}

std::vector<Json> JsonList::Values() const {
  std::vector<Json> out;
  out.reserve(size_);
  ForEach([&](const Json& v) { out.push_back(v); });
  return out;
}

std::string PrintJson(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return value.AsBool() ? "true" : "false";
    case Json::Kind::Number:
    case Json::Kind::String: return value.Text();
    case Json::Kind::Array:
    case Json::Kind::Object: break;
  }
  return WriteJson(value, {.Indent = 0, .SortKeys = true});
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
    const char32_t r = DecodeCodePoint(s, i);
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
