/*
 * Builds a Node's identity key, merges NodeLists, turns byte counts into short text and prints
 * records on a stream. Key delegates to AppendKey, so both give the same text and a caller can
 * reuse one buffer for many keys. Tidy and Join keep NodeLists free of empty lists.
 */
#include "model/types.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace tn::model {

std::string Node::Key() const {
  std::string key;
  AppendKey(key);
  return key;
}

// With a UniqueID, the key is only the service and the id, e.g. "7|a1". Otherwise it holds every
// connection field: Type "ss", Host "h", Port 8388, no Username, Cipher "rc4" and Password "p"
// give "ss|h|8388||rc4|p".
void Node::AppendKey(std::string& out) const {
  if (!UniqueID.empty()) {
    out.append(ServiceID).append("|").append(UniqueID);
    return;
  }
  const fmt::format_int port(Port);
  out.append(Type).append("|").append(Host).append("|").append(port.data(), port.size());
  out.append("|").append(Username).append("|").append(Cipher).append("|").append(Password);
}

void NodeLists::Tidy() {
  // Restores the no-empty-list rule after callers have emptied lists through Lists().
  std::erase_if(lists_, [](const std::vector<Node>& l) { return l.empty(); });
}

std::vector<Node> NodeLists::Join() && {
  std::vector<Node> all;
  // A single list is moved whole, with no per-node moves and no new buffer.
  if (lists_.size() == 1) {
    all = std::move(lists_.front());
  } else {
    all.reserve(size());
    for (std::vector<Node>& l : lists_) {
      std::move(l.begin(), l.end(), std::back_inserter(all));
      std::vector<Node>().swap(l);  // give the moved-from records back now
    }
  }
  lists_.clear();
  return all;
}

std::string ByteText(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes < 0 ? 0 : bytes);
  double v = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  // Values that would print as 10.0 or more take no decimal: 1536 bytes give "1.5 KiB", and 10240
  // bytes give "10 KiB".
  std::string text = v < 9.95 ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", v);
  // An exact unit, such as 1048576 bytes, formats as "1.0" and so prints as "1 MiB".
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " " + kUnits[unit];
}

std::string TrafficText(std::int64_t used, std::int64_t allowance) {
  if (allowance <= 0) return ByteText(used);
  return ByteText(used) + " / " + ByteText(allowance);
}

void Stats::AddWarning(std::string scope, std::string message) {
  Warnings.push_back(Warning{std::move(scope), std::move(message)});
}

void PrintTo(const Subscription& s, std::ostream* os) {
  *os << fmt::format("Subscription{{id={} plan={} name={} type={} days={} date={} allowance={}}}",
                     s.ServiceID, s.PlanID, s.PlanName, s.PlanType, s.ExpireDays, s.ExpireDate,
                     s.Allowance);
}

void PrintTo(const Node& n, std::ostream* os) {
  *os << fmt::format("Node{{svc={} type={} host={} port={} user={} cipher={} sni={} alias={} uid={}}}",
                     n.ServiceID, n.Type, n.Host, n.Port, n.Username, n.Cipher, n.SNI, n.Alias,
                     n.UniqueID);
}

void PrintTo(const Warning& w, std::ostream* os) {
  *os << "Warning{" << w.Scope << ": " << w.Message << "}";
}

}  // namespace tn::model
