#pragma once
// Writing binary rule sets (".mrs"): a zstd stream holding the magic "MRS" and version 1,
// the behaviour byte, the rule count, an empty extra block, and the payload (a succinct
// trie of reversed domain keys, or sorted and merged address ranges).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tn::mrs {

enum class Behavior : std::uint8_t { Domain = 0, IPCIDR = 1 };

/// Rules of a domain set: suffix rules ("domain:" or a bare name) and exact names ("full:").
struct DomainRules {
  std::vector<std::string> Suffix, Full;
};

/// Reads a domain list: one rule a line, "#" starts a comment, "domain:", "full:" or a bare
/// name; "keyword:" and "regexp:" lines are skipped (a domain set cannot hold them). Fails
/// with the line number on a name that is not lower-case ASCII letters, digits, '-', '_'
/// and dots.
base::Status ParseDomainList(std::string_view text, DomainRules& into);

/// The keys of a domain set: "name" and "+.name" for each suffix rule, "name" for each exact
/// one; sorted by their reversed bytes, without repeats.
std::vector<std::string> DomainKeys(const DomainRules& rules);

/// The domain payload (version 1, leaves, label bitmap, labels) for keys as DomainKeys
/// returns them. Fails on an empty key list.
base::Result<std::string> DomainPayload(const std::vector<std::string>& keys);

/// An inclusive range of 16-byte addresses; IPv4 is stored IPv4-mapped (::ffff:a.b.c.d).
struct Range {
  std::array<std::uint8_t, 16> First{}, Last{};
  bool V4 = false;
  bool operator==(const Range&) const = default;
};

/// Parses "a.b.c.d/n" or an IPv6 "x::y/n" (a missing length means a single address).
base::Result<Range> ParseCidr(std::string_view cidr);

/// Reads an address list: one CIDR a line, "#" starts a comment. Fails with the line number.
base::Status ParseCidrList(std::string_view text, std::vector<Range>& into);

/// Sorts and merges overlapping and adjacent ranges, IPv4 before IPv6.
std::vector<Range> MergeRanges(std::vector<Range> ranges);

/// The ipcidr payload (version 1, count, ranges). Fails on an empty list.
base::Result<std::string> IpcidrPayload(const std::vector<Range>& merged);

/// The whole file: header, payload and zstd compression.
base::Result<std::string> Encode(Behavior behavior, std::int64_t ruleCount,
                                 std::string_view payload);

}  // namespace tn::mrs
