// A node-list answer of the service: the lenient JSON reader, normalisation, de-duplication
// and the proxies made from the result. The first byte picks the plan type and SSR mode.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api/client.h"
#include "clash/config.h"
#include "fuzz.h"
#include "nodes/normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tn::fuzz::Input in(data, size);
  const std::uint8_t pick = in.Byte();
  static const char* const kPlanTypes[] = {"shadowsocks", "tls", "ssr", " TLS ", "vmess", ""};
  static const char* const kSsrModes[] = {"ss", "skip", "SKIP", ""};
  tn::model::Subscription sub;
  sub.ServiceID = "1";
  sub.PlanName = "plan";
  sub.PlanType = kPlanTypes[pick % 6];
  const std::string ssrMode = kSsrModes[(pick / 6) % 4];

  const std::string body(in.Rest());
  tn::base::Result<tn::base::Json> doc = tn::api::DecodeJSON(body);
  // The node request reads the same answer as a list that keeps only its objects as values.
  tn::base::Result<std::optional<tn::base::JsonList>> list = tn::base::ParseListAnswer(
      body, "nodes", {.FirstValueOnly = true, .LenientUtf8 = true});
  tn::fuzz::Require(list.has_value() == doc.has_value(), "both readers accept the same answers");
  if (!doc || !doc->IsArray()) return 0;
  const std::size_t rawSize = doc->Items().size();
  tn::nodes::Normalized n = tn::nodes::Normalize(doc->Items(), ssrMode, sub);
  tn::fuzz::Require(*list && (*list)->size() == rawSize, "the list reader keeps every element");
  tn::fuzz::Require(tn::nodes::Normalize(std::move(**list), ssrMode, sub) == n,
                    "the list normalises as the whole list does");
  tn::fuzz::Require(n.Nodes.size() + static_cast<std::size_t>(n.Skipped) == rawSize,
                    "every raw element is a node or skipped");
  for (const tn::model::Node& node : n.Nodes) {
    tn::fuzz::Require(!node.Host.empty() && !node.Password.empty(), "a node has host and password");
    tn::fuzz::Require(node.Type == "ss" || node.Type == "tls", "a node is ss or tls");
  }
  const std::size_t kept = n.Nodes.size();
  tn::nodes::Deduped d = tn::nodes::Dedupe(std::move(n.Nodes));
  tn::fuzz::Require(d.Nodes.size() + static_cast<std::size_t>(d.Dropped) == kept,
                    "every node is kept or dropped as a repeat");
  if (!d.Nodes.empty()) (void)tn::clash::BuildProxySet(d.Nodes, (pick & 0x80) ? "auto" : "", pick & 0x40);
  return 0;
}
