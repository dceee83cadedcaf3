// The three read operations of the API and the lenient conversions they share.

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.h"
#include "base/strings.h"

namespace tn::api {
namespace {

using base::Json;

// Lower-cases every character; invalid bytes become U+FFFD.
std::string lowerRunes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
      continue;
    }
    const char32_t r = base::DecodeRune(s, i);
    base::AppendRune(out,
                     static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads digits of `base` (underscores skipped) into a value saturated at the int64 limits.
std::int64_t readDigits(bool negative, std::string_view digits, int base) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  std::uint64_t magnitude = 0;
  bool over = false;
  for (char c : digits) {
    if (c == '_') continue;
    const auto d = static_cast<std::uint64_t>(digitValue(c));
    const auto b = static_cast<std::uint64_t>(base);
    if (over || magnitude > (kLimit - d) / b) {
      over = true;
      continue;
    }
    magnitude = magnitude * b + d;
  }
  if (negative) {
    if (over || magnitude >= kLimit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (over || magnitude >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(magnitude);
}

// A number's exact text as a base-10 integer: 0 with a fraction or an exponent.
std::int64_t numberToInt64(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) return 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  return readDigits(negative, text, 10);
}

// Underscores may only stand between digits (a base prefix counts as a digit).
bool underscoresOK(std::string_view digits, bool afterPrefix) {
  char saw = afterPrefix ? '0' : '^';
  for (char c : digits) {
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      saw = '0';
    }
  }
  return saw != '_';
}

// The leading integer of a text: optional sign, then 0x / 0b / 0o or a bare leading 0
// (octal) choosing the base, digits with underscores between them; reading stops at the
// first character that does not fit.
std::int64_t scanInt64(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  bool prefix = false;    // 0x, 0b or 0o
  bool zeroSeen = false;  // the leading 0 already counts as a digit
  if (i < s.size() && s[i] == '0') {
    ++i;
    zeroSeen = true;
    base = 8;
    if (i < s.size()) {
      switch (s[i]) {
        case 'x':
        case 'X':
          base = 16;
          prefix = true;
          ++i;
          break;
        case 'b':
        case 'B':
          base = 2;
          prefix = true;
          ++i;
          break;
        case 'o':
        case 'O':
          base = 8;
          prefix = true;
          ++i;
          break;
        default:
          break;
      }
    }
  }
  const std::size_t start = i;
  while (i < s.size() && (s[i] == '_' || digitValue(s[i]) < base)) ++i;
  const std::string_view digits = s.substr(start, i - start);
  bool anyDigit = false;
  for (char c : digits) anyDigit = anyDigit || c != '_';
  if (prefix) {
    if (!anyDigit || !underscoresOK(digits, true)) return 0;
    return readDigits(negative, digits, base);
  }
  if (zeroSeen) {
    // "0", "030", "0_17": the leading zero is part of the number.
    if (!underscoresOK(digits, true)) return 0;
    return readDigits(negative, digits, base);
  }
  if (!anyDigit || !underscoresOK(digits, false)) return 0;
  return readDigits(negative, digits, base);
}

const Json* member(const Json* obj, std::string_view name) {
  return obj ? obj->Find(name) : nullptr;
}

// The list of service objects inside an api/service answer, or nullptr.
const Json* findObjectArray(const Json& v) {
  if (v.IsArray()) return &v;
  if (!v.IsObject()) return nullptr;
  for (const char* key : {"data", "plans", "subscriptions", "list", "items"}) {
    const Json* m = v.Find(key);
    if (m && m->IsArray()) return m;
  }
  for (const auto& [name, value] : v.Members()) {
    if (value.IsArray()) return &value;
  }
  return nullptr;
}

// The first candidate that is present and not null (an empty string counts).
const Json* firstNonNil(std::initializer_list<const Json*> candidates) {
  for (const Json* c : candidates) {
    if (c && !c->IsNull()) return c;
  }
  return nullptr;
}

}  // namespace

std::string AsString(const Json* v) {
  if (v == nullptr) return {};
  switch (v->kind()) {
    case Json::Kind::Null:
      return {};
    case Json::Kind::String:
      return std::string(base::TrimSpace(v->Text()));
    case Json::Kind::Number:
      return v->Text();
    case Json::Kind::Bool:
      return v->AsBool() ? "true" : "false";
    case Json::Kind::Array:
    case Json::Kind::Object: {
      return std::string(base::TrimSpace(base::PrintJson(*v)));
    }
  }
  return {};
}

std::int64_t AsInt64(const Json* v) {
  if (v == nullptr) return 0;
  switch (v->kind()) {
    case Json::Kind::Number:
      return numberToInt64(v->Text());
    case Json::Kind::String:
      return scanInt64(base::TrimSpace(v->Text()));
    default:
      return 0;
  }
}

int AsInt(const Json* v) {
  return static_cast<int>(std::clamp<std::int64_t>(AsInt64(v), INT_MIN, INT_MAX));
}

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." as a whole segment would be removed or climb a level when the URL is
  // normalised, so a service id could point the request elsewhere: escape their dots.
  if (s == "." || s == "..") return s.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' ||
                      c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string ProtocolSegment(std::string_view planType) {
  const std::string t = lowerRunes(base::TrimSpace(planType));
  if (t == "h2" || t == "tls" || t == "vpn" || t == "http") return "tls";
  if (t == "ss" || t == "ssr" || t == "shadowsocks" || t == "shadowsocksr") return "shadowsocks";
  return {};
}

base::Result<std::string> NodePath(const model::Subscription& sub) {
  const std::string segment = ProtocolSegment(sub.PlanType);
  if (segment.empty()) return base::Fail("不支持的 plan.type: " + base::Quote(sub.PlanType));
  return fmt::format("api/{}/{}/", segment, PathEscape(sub.ServiceID));
}

base::Result<std::vector<model::Subscription>> Client::Subscriptions(const base::Context& ctx) {
  base::Result<std::string> body = Get(ctx, "api/service");
  if (!body) return base::Fail(body.error());
  base::Result<Json> doc = DecodeJSON(*body);
  if (!doc) return base::Fail("解析 api/service 失败", doc.error());

  std::vector<model::Subscription> subs;
  if (const Json* list = findObjectArray(*doc)) {
    for (const Json& item : list->Items()) {
      if (!item.IsObject()) continue;
      model::Subscription s;
      s.ServiceID = AsString(item.Find("id"));
      if (s.ServiceID.empty()) continue;
      const Json* plan = item.Find("plan");
      if (plan && !plan->IsObject()) plan = nullptr;
      s.PlanID = AsString(firstNonNil({item.Find("plan_id"), member(plan, "id")}));
      s.PlanName = AsString(member(plan, "name"));
      s.PlanType = lowerRunes(AsString(member(plan, "type")));
      if (s.PlanType.empty()) s.PlanType = lowerRunes(AsString(item.Find("type")));
      s.ExpireDays = AsInt64(item.Find("expire_days"));
      s.ExpireDate = AsString(item.Find("expire_date"));
      s.Allowance = AsInt64(member(plan, "allowance"));
      subs.push_back(std::move(s));
    }
  }
  if (subs.empty()) return base::Fail("api/service 没有返回可用订阅");
  return subs;
}

base::Result<Json::Array> Client::Nodes(const base::Context& ctx, const model::Subscription& sub) {
  base::Result<std::string> path = NodePath(sub);
  if (!path) return base::Fail(path.error());
  base::Result<std::string> body = Get(ctx, *path);
  if (!body) return base::Fail(body.error());
  base::Result<Json> doc = DecodeJSON(*body);
  if (!doc) return base::Fail("解析节点响应失败", doc.error());
  if (doc->IsArray()) return std::move(doc->Items());
  if (doc->IsObject()) {
    for (auto& [name, value] : doc->Members()) {
      if (name == "nodes" && value.IsArray()) return std::move(value.Items());
    }
  }
  return base::Fail("节点响应既不是数组也不含 nodes 字段");
}

base::Result<model::Bandwidth> Client::Bandwidth(const base::Context& ctx,
                                                 const model::Subscription& sub) {
  base::Result<std::string> body =
      Get(ctx, fmt::format("api/bandwidth/{}/", PathEscape(sub.ServiceID)));
  if (!body) return base::Fail(body.error());
  base::Result<Json> doc = DecodeJSON(*body);
  if (!doc) return base::Fail(doc.error());
  if (!doc->IsObject()) return base::Fail("带宽响应不是对象");
  model::Bandwidth b;
  const Json* id = doc->Find("service_id");
  b.ServiceID = id && !id->IsNull() ? AsString(id) : sub.ServiceID;
  b.Upload = AsInt64(doc->Find("upload"));
  b.Download = AsInt64(doc->Find("download"));
  b.Allowance = AsInt64(doc->Find("allowance"));
  b.ResetDays = AsInt64(doc->Find("reset_days"));
  b.Rollover = AsString(doc->Find("rollover"));
  return b;
}

}  // namespace tn::api
