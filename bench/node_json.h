#pragma once
// Synthetic node lists shaped like the service's answers, for benchmarks and local demos.

#include <cstdint>
#include <string>
#include <vector>

namespace tn::bench {

struct GeneratedPlan {
  std::string ServiceID;
  std::string PlanName;
  std::string PlanType;  ///< "shadowsocks" or "tls"
  std::string Json;      ///< the node list as one compact JSON array
  std::size_t Nodes = 0;
};

/// `total` nodes spread over `plans` subscriptions (every third one TLS), deterministic
/// for a seed. About 1 in 50 nodes repeats a node of an earlier subscription without a
/// unique id, and about 1 in 100 is disabled or broken, as real lists are.
std::vector<GeneratedPlan> GenerateNodeLists(std::size_t total, std::size_t plans,
                                             std::uint64_t seed = 1);

}  // namespace tn::bench
