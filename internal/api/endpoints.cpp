// The three read operations of the API.

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.h"
#include "base/lenient.h"
#include "base/strings.h"

namespace tn::api {
namespace {

using base::AsInt64;
using base::AsString;
using base::Json;

// Lower-cases every character; invalid bytes become U+FFFD.
std::string lowerCodePoints(std::string_view s) {
  // Reserving s.size() fits the ASCII case exactly; lower-casing or a U+FFFD replacement can make
  // the output longer.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      ++i;
      continue;
    }
    // The loop advances i only in the ASCII branch, so it relies on DecodeCodePoint moving i past
    // the whole sequence, including invalid bytes.
    const char32_t r = base::DecodeCodePoint(s, i);
    base::AppendCodePoint(out,
                     static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  return out;
}

const Json* member(const Json* obj, std::string_view name) {
  return obj ? obj->Find(name) : nullptr;
}

// The list of service objects inside an api/service answer, or nullptr.
const Json* findObjectArray(const Json& v) {
  // The search order is the top-level array, then the named keys in the listed order, then the
  // first array member in Members() order. So {"meta":[1],"data":[...]} yields "data", but
  // {"x":[1],"y":[...]} yields "x", whose non-object items are later skipped.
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

}  // namespace

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // "." and ".." as a whole segment would be removed or climb a level when the URL is
  // normalised, so a service id could point the request elsewhere: escape their dots.
  if (s == "." || s == "..") return s.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // The kept set is the unreserved characters plus $&+:=@. '/' is escaped, so an id "a/b" stays
    // one segment as "a%2Fb"; a blank becomes "%20".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '$' || c == '&' ||
                      c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // A byte is split into its high and low nibble: 0xE4 gives "%E4", and '/' (0x2F) gives
      // "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string ProtocolSegment(std::string_view planType) {
  // Input is trimmed and lower-cased first, so " SS " maps to shadowsocks and "H2" maps to tls.
  const std::string t = lowerCodePoints(base::TrimSpace(planType));
  if (t == "h2" || t == "tls" || t == "vpn" || t == "http") return "tls";
  if (t == "ss" || t == "ssr" || t == "shadowsocks" || t == "shadowsocksr") return "shadowsocks";
  return {};
}

base::Result<std::string> NodePath(const model::Subscription& sub) {
  const std::string segment = ProtocolSegment(sub.PlanType);
  if (segment.empty()) return base::Fail("不支持的 plan.type: " + base::Quote(sub.PlanType));
  // For example, type "ss" and id "12 3" give "api/shadowsocks/12%203/".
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
      // Items that are not objects, and items without an "id" or with an empty one, are skipped
      // instead of failing the whole list.
      if (!item.IsObject()) continue;
      model::Subscription s;
      s.ServiceID = AsString(item.Find("id"));
      if (s.ServiceID.empty()) continue;
      const Json* plan = item.Find("plan");
      // A "plan" that is not an object counts as missing, so member() returns nullptr for each
      // field read from it.
      if (plan && !plan->IsObject()) plan = nullptr;
      // The top-level "plan_id" is tried before "plan.id".
      s.PlanID = AsString(base::FirstNonNull({item.Find("plan_id"), member(plan, "id")}));
      s.PlanName = AsString(member(plan, "name"));
      s.PlanType = lowerCodePoints(AsString(member(plan, "type")));
      // Without plan.type, the item's own "type" is used; both are lower-cased so ProtocolSegment
      // sees the same case.
      if (s.PlanType.empty()) s.PlanType = lowerCodePoints(AsString(item.Find("type")));
      s.ExpireDays = AsInt64(item.Find("expire_days"));
      s.ExpireDate = AsString(item.Find("expire_date"));
      s.Allowance = AsInt64(member(plan, "allowance"));
      subs.push_back(std::move(s));
    }
  }
  // A missing list, an empty list and a list whose items were all skipped lead to the same
  // failure, so callers never get an empty vector.
  if (subs.empty()) return base::Fail("api/service 没有返回可用订阅");
  return subs;
}

base::Result<base::JsonList> Client::Nodes(const base::Context& ctx,
                                           const model::Subscription& sub) {
  base::Result<std::string> path = NodePath(sub);
  if (!path) return base::Fail(path.error());
  base::Result<std::string> body = Get(ctx, *path);
  if (!body) return base::Fail(body.error());
  // Only the list is kept: the other members of an enclosing object are checked and dropped,
  // and elements that are not objects are kept as text, so a hostile answer of millions of
  // small elements costs about its own size.
  base::Result<std::optional<base::JsonList>> list =
      base::ParseListAnswer(*body, "nodes", {.FirstValueOnly = true, .LenientUtf8 = true});
  // Swapping with an empty string releases the raw body's memory before the parsed list is
  // returned, so both are not held at once.
  std::string().swap(*body);
  if (!list) return base::Fail("解析节点响应失败", list.error());
  // An empty optional means the answer parsed but was neither an array nor an object with "nodes".
  if (!*list) return base::Fail("节点响应既不是数组也不含 nodes 字段");
  return std::move(**list);
}

base::Result<model::Bandwidth> Client::Bandwidth(const base::Context& ctx,
                                                 const model::Subscription& sub) {
  base::Result<std::string> body =
      get(ctx, fmt::format("api/bandwidth/{}/", PathEscape(sub.ServiceID)), false);
  if (!body) return base::Fail(body.error());
  base::Result<Json> doc = DecodeJSON(*body);
  if (!doc) return base::Fail(doc.error());
  if (!doc->IsObject()) return base::Fail("带宽响应不是对象");
  model::Bandwidth b;
  const Json* id = doc->Find("service_id");
  // A missing or null "service_id" falls back to the id that was asked for.
  b.ServiceID = id && !id->IsNull() ? AsString(id) : sub.ServiceID;
  b.Upload = AsInt64(doc->Find("upload"));
  b.Download = AsInt64(doc->Find("download"));
  b.Allowance = AsInt64(doc->Find("allowance"));
  b.ResetDays = AsInt64(doc->Find("reset_days"));
  b.Rollover = AsString(doc->Find("rollover"));
  return b;
}

}  // namespace tn::api
