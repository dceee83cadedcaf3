/*
 * Builds synthetic node lists as compact JSON text, one array per subscription, with every value
 * drawn from one 64-bit Mersenne Twister seeded once per call. GenerateNodeLists splits the node
 * count over the plans, picks a region, cipher and line label from the fixed tables for each node,
 * and formats each node object straight onto the end of its plan's string; hex and uuid draw from
 * whatever generator they are handed.
 */
#include "node_json.h"

#include <fmt/format.h>

#include <array>
#include <random>

namespace tn::bench {
namespace {

struct Region {
  const char* flag;
  const char* name;
  const char* code;
};

constexpr std::array<Region, 8> kRegions{{
    {"🇭🇰", "香港", "HK"}, {"🇯🇵", "日本", "JP"},   {"🇸🇬", "新加坡", "SG"}, {"🇺🇸", "美国", "US"},
    {"🇹🇼", "台湾", "TW"}, {"🇰🇷", "韩国", "KR"}, {"🇬🇧", "英国", "UK"},   {"🇩🇪", "德国", "DE"},
}};
constexpr std::array<const char*, 4> kCiphers{"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                                              "2022-blake3-aes-128-gcm"};
constexpr std::array<const char*, 4> kLines{"高速", "专线", "IPLC", "家宽"};

std::string hex(std::mt19937_64& rng, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(static_cast<std::size_t>(digits));
  // The low four bits of each draw pick one hex digit.
  for (int i = 0; i < digits; ++i) s.push_back(kHex[rng() & 15]);
  return s;
}

std::string uuid(std::mt19937_64& rng) {
  return hex(rng, 8) + "-" + hex(rng, 4) + "-" + hex(rng, 4) + "-" + hex(rng, 4) + "-" + hex(rng, 12);
}

}  // namespace

std::vector<GeneratedPlan> GenerateNodeLists(std::size_t total, std::size_t plans,
                                             std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<GeneratedPlan> out(plans);
  // Ids keep counting across plans, so every node in the whole output has its own id.
  std::size_t id = 100000;
  for (std::size_t p = 0; p < plans; ++p) {
    GeneratedPlan& plan = out[p];
    // Plans 2, 5, 8 and so on are TLS, so one plan in three.
    const bool tls = p % 3 == 2;
    plan.ServiceID = std::to_string(9000 + p);
    plan.PlanName = fmt::format("{} 套餐 #{}", tls ? "TLS 高级" : "标准 SS", p + 1);
    plan.PlanType = tls ? "tls" : "shadowsocks";
    // The remainder goes to the first plans: 10 nodes over 4 plans gives 3, 3, 2, 2.
    plan.Nodes = total / plans + (p < total % plans ? 1 : 0);
    std::string& js = plan.Json;
    js.reserve(plan.Nodes * 420 + 64);  // one allocation per list: no regrowth
    js.push_back('[');
    for (std::size_t i = 0; i < plan.Nodes; ++i, ++id) {
      const Region& r = kRegions[rng() % kRegions.size()];
      // Rolls 0 and 1 make a shared relay, 2 a disabled node, 3 a node with an empty hostname, and
      // 4 to 99 a plain node.
      const unsigned roll = static_cast<unsigned>(rng() % 100);
      // Counts 1 to 97 within a plan and wraps, so aliases repeat inside a long list.
      const unsigned num = static_cast<unsigned>(i % 97 + 1);
      if (i) js.push_back(',');
      if (roll < 2) {
        // A relay that several subscriptions list, without a unique id.
        const unsigned shared = static_cast<unsigned>(rng() % 64);
        // Seeded by the relay number alone, so a relay gets the same password in every plan that
        // lists it.
        std::mt19937_64 same(shared);
        fmt::format_to(std::back_inserter(js),
                       R"({{"id":{},"alias":"{} {} 中转 {:02}","hostname":"relay{:02}.{}.example.net",)"
                       R"("port":{},"password":"{}","encryption":"{}","group":"{}","location":"{}",)"
                       R"("emoji":"{}","category":2,"radio":"1.0","sni":"","online":{}}})",
                       id, r.flag, r.name, shared, shared, tls ? "tls" : "ss", 20000 + shared,
                       uuid(same), kCiphers[shared % kCiphers.size()], r.name, r.code, r.flag,
                       rng() % 300);
        continue;
      }
      const char* enable = roll == 2 ? "false" : "true";
      // For TLS plans this host is also written as the sni, and the port is fixed at 443.
      const std::string host = roll == 3 ? "" : fmt::format("{}{:03}.edge.example-cdn.net",
                                                           r.code, num);
      fmt::format_to(std::back_inserter(js),
                     R"({{"id":{},"uniqueid":"{}","alias":"{} {} {} {:02} | {} x{}.{}",)"
                     R"("hostname":"{}","port":{},"password":"{}","encryption":"{}","enable":{},)"
                     R"("group":"{}","location":"{}","emoji":"{}","category":{},"radio":"{}.{}",)"
                     R"("sni":"{}","online":{},"sort":{}}})",
                     id, hex(rng, 24), r.flag, r.name, r.code, num, kLines[rng() % kLines.size()],
                     1 + rng() % 2, rng() % 10, host, tls ? 443 : 10000 + rng() % 50000, uuid(rng),
                     tls ? "" : kCiphers[rng() % kCiphers.size()], enable, r.name, r.code, r.flag,
                     1 + rng() % 3, 1 + rng() % 2, rng() % 10, tls ? host : "", rng() % 300,
                     rng() % 100);
    }
    js.push_back(']');
  }
  return out;
}

}  // namespace tn::bench
