#include "base/json.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace tn::base {

Json::~Json() { release(); }

void Json::release() {
  if (container_ == nullptr) return;
  if (kind_ == Kind::Array) {
    delete static_cast<Array*>(container_);
  } else {
    delete static_cast<Object*>(container_);
  }
  container_ = nullptr;
}

Json::Json(const Json& other) : kind_(other.kind_), bool_(other.bool_), text_(other.text_) {
  if (other.container_ == nullptr) return;
  if (kind_ == Kind::Array) {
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

Json::Json(Json&& other) noexcept
    : kind_(other.kind_), bool_(other.bool_), text_(std::move(other.text_)),
      container_(std::exchange(other.container_, nullptr)) {}

Json& Json::operator=(Json&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    bool_ = other.bool_;
    text_ = std::move(other.text_);
    container_ = std::exchange(other.container_, nullptr);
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
  j.text_ = std::move(text);
  return j;
}

Json Json::String(std::string s) {
  Json j;
  j.kind_ = Kind::String;
  j.text_ = std::move(s);
  return j;
}

Json Json::MakeArray(Array items) {
  Json j;
  j.kind_ = Kind::Array;
  j.container_ = new Array(std::move(items));
  return j;
}

Json Json::MakeObject(Object members) {
  Json j;
  j.kind_ = Kind::Object;
  j.container_ = new Object(std::move(members));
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
  if (kind_ != Kind::Array || container_ == nullptr) *this = MakeArray();
  return *static_cast<Array*>(container_);
}
const Json::Object& Json::Members() const {
  return kind_ == Kind::Object && container_ ? *static_cast<const Object*>(container_)
                                             : kNoMembers;
}
Json::Object& Json::Members() {
  if (kind_ != Kind::Object || container_ == nullptr) *this = MakeObject();
  return *static_cast<Object*>(container_);
}

const Json* Json::Find(std::string_view name) const {
  if (kind_ != Kind::Object || container_ == nullptr) return nullptr;
  for (const auto& [key, value] : *static_cast<const Object*>(container_)) {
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

// Builds a Json tree from SAX events. The items of every open array and the members of
// every open object wait on two shared stacks and move into a container of exactly their
// size when it closes, so no container grows by doubling and the stacks' capacity is reused
// from one object to the next. Strings are copied out of the reader's token buffer (which
// it keeps) into allocations of their own size. Objects with many members get a name index
// while they are built, so a hostile answer with thousands of members stays linear.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Json()); }
  bool boolean(bool b) override { return put(Json::Bool(b)); }
  bool number_integer(number_integer_t v) override { return put(Json::Number(std::to_string(v))); }
  bool number_unsigned(number_unsigned_t v) override {
    return put(Json::Number(std::to_string(v)));
  }
  bool number_float(number_float_t, const string_t& s) override { return put(Json::Number(s)); }
  bool string(string_t& s) override { return put(Json::String(std::string(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (frames_.size() >= kMaxDepth) return tooDeep();
    frames_.push_back(Frame{true, members_.size(), {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    frames_.back().key.assign(k);
    return true;
  }
  bool end_object() override {
    const std::size_t start = frames_.back().start;
    Json::Object members;
    members.reserve(members_.size() - start);
    std::move(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end(),
              std::back_inserter(members));
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end());
    frames_.pop_back();
    return put(Json::MakeObject(std::move(members)));
  }
  bool start_array(std::size_t) override {
    if (frames_.size() >= kMaxDepth) return tooDeep();
    frames_.push_back(Frame{false, items_.size(), {}, {}});
    return true;
  }
  bool end_array() override {
    const std::size_t start = frames_.back().start;
    Json::Array items;
    items.reserve(items_.size() - start);
    std::move(items_.begin() + static_cast<std::ptrdiff_t>(start), items_.end(),
              std::back_inserter(items));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(start), items_.end());
    frames_.pop_back();
    return put(Json::MakeArray(std::move(items)));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  bool done() const { return done_; }
  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::size_t start = 0;  // first pending item or member of this container
    std::string key;        // name of the member whose value comes next
    std::unordered_map<std::string, std::size_t> index;  // filled once an object grows
  };
  static constexpr std::size_t kIndexFrom = 32;
  // Values nest at most this deep; deeper input is refused rather than risking the stack
  // in the recursive copy, comparison and destruction of the tree.
  static constexpr std::size_t kMaxDepth = 512;

  bool tooDeep() {
    error_ = "JSON 嵌套超过 512 层";
    return false;
  }

  bool put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return !stopAfterFirst_;
    }
    Frame& top = frames_.back();
    if (!top.object) {
      items_.push_back(std::move(v));
      return true;
    }
    const std::size_t count = members_.size() - top.start;
    if (!mergeDuplicates_) {
      members_.emplace_back(top.key, std::move(v));
      return true;
    }
    if (count < kIndexFrom) {
      for (std::size_t i = top.start; i < members_.size(); ++i) {
        if (members_[i].first == top.key) {
          members_[i].second = std::move(v);
          return true;
        }
      }
      members_.emplace_back(top.key, std::move(v));
      if (count + 1 == kIndexFrom) {
        for (std::size_t i = top.start; i < members_.size(); ++i) {
          top.index.emplace(members_[i].first, i - top.start);
        }
      }
      return true;
    }
    auto [it, fresh] = top.index.emplace(top.key, count);
    if (!fresh) {
      members_[top.start + it->second].second = std::move(v);
    } else {
      members_.emplace_back(top.key, std::move(v));
    }
    return true;
  }

 public:
  bool stopAfterFirst_ = false;
  bool mergeDuplicates_ = true;

 private:
  std::vector<Frame> frames_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
  Json root_;
  bool done_ = false;
  std::string error_;
};

std::string cleanReaderMessage(std::string what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> "line 1, ..."
  if (auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
  if (what.starts_with("parse error at ")) what.erase(0, 15);
  return what;
}

}  // namespace

Result<Json> ParseJson(std::string_view text, ParseOptions options) {
  std::string fixed;
  if (options.LenientUtf8 && !IsValidUtf8(text)) {
    fixed = ToValidUtf8(text);
    text = fixed;
  }
  Builder builder;
  builder.stopAfterFirst_ = options.FirstValueOnly;
  builder.mergeDuplicates_ = options.MergeDuplicates;
  try {
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                              nlohmann::json::input_format_t::json,
                                              /*strict=*/!options.FirstValueOnly);
    if (!ok && (!builder.done() || !builder.error().empty())) {
      return Fail(cleanReaderMessage(builder.error().empty() ? "invalid JSON" : builder.error()));
    }
  } catch (const std::exception& ex) {
    return Fail(cleanReaderMessage(ex.what()));
  }
  if (!builder.done()) return Fail(std::string("unexpected end of JSON input"));
  return std::move(builder.root());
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
