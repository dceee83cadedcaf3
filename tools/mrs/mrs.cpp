/*
 * Turns text lists of domain and CIDR rules into rule-set payloads and wraps each payload in a
 * zstd-compressed file. Domain rules become sorted, deduplicated keys, which DomainPayload packs
 * as a trie over the reversed keys: a leaf bitmap, a label bitmap and the label bytes. CIDR lines
 * become 16-byte First/Last ranges, with IPv4 mapped into ::ffff:0:0/96. MergeRanges sorts and
 * joins these ranges before IpcidrPayload writes them. Encode then adds a header and compresses
 * the result.
 */
#include "mrs.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/strings.h"

namespace tn::mrs {
namespace {

constexpr int kZstdLevel = 19;

// Big-endian: 258 is written as six zero bytes, then 0x01 and 0x02.
void putInt64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void putWords(std::string& out, const std::vector<std::uint64_t>& words) {
  putInt64(out, words.size());
  for (std::uint64_t w : words) putInt64(out, w);
}

// Bits go least-significant first within each word, so bit 70 is 1<<6 of word 1. A false bit still
// grows the vector to cover its position.
void setBit(std::vector<std::uint64_t>& bits, std::size_t i, bool on) {
  while (i / 64 >= bits.size()) bits.push_back(0);
  if (on) bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

// Uppercase names are rejected, not folded to lowercase.
bool validName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

// The line without its comment and surrounding blanks.
std::string_view content(std::string_view line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) line = line.substr(0, hash);
  return base::TrimSpace(line);
}

bool lessBytes(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// a + 1 <= b without overflow: true when b follows a directly or lies before it.
bool touches(const std::array<std::uint8_t, 16>& last, const std::array<std::uint8_t, 16>& next) {
  std::array<std::uint8_t, 16> plus = last;
  for (int i = 15; i >= 0; --i) {
    if (++plus[static_cast<std::size_t>(i)] != 0) break;
    if (i == 0) return true;  // `last` is the highest address: everything touches it
  }
  // If last ends in 0A and next ends in 0B, plus equals next and they touch; if next ends in 0C,
  // they stay apart.
  return !lessBytes(plus, next);
}

}  // namespace

base::Status ParseDomainList(std::string_view text, DomainRules& into) {
  std::size_t lineNo = 0;
  for (std::string_view line : base::Split(text, '\n')) {
    ++lineNo;
    std::string_view rule = content(line);
    if (rule.empty()) continue;
    const std::size_t blank = rule.find_first_of(" \t");
    if (blank != std::string_view::npos) rule = rule.substr(0, blank);  // attributes
    // A line without a colon is a bare name and counts as a suffix rule.
    std::string_view kind = "domain", name = rule;
    if (const std::size_t colon = rule.find(':'); colon != std::string_view::npos) {
      kind = rule.substr(0, colon);
      name = rule.substr(colon + 1);
    }
    // Keyword and regexp rules cannot be stored in this format, so they are skipped without error.
    if (kind == "keyword" || kind == "regexp") continue;
    if (kind != "domain" && kind != "full") {
      return base::Fail(fmt::format("line {}: unknown rule kind {}", lineNo, kind));
    }
    if (!validName(name)) return base::Fail(fmt::format("line {}: bad name {}", lineNo, name));
    (kind == "domain" ? into.Suffix : into.Full).emplace_back(name);
  }
  return {};
}

std::vector<std::string> DomainKeys(const DomainRules& rules) {
  std::vector<std::string> keys;
  for (const std::string& s : rules.Suffix) {
    keys.push_back(s);
    // A suffix rule yields two keys, such as example.com and +.example.com.
    keys.push_back("+." + s);
  }
  keys.insert(keys.end(), rules.Full.begin(), rules.Full.end());
  const auto reversed = [](const std::string& s) { return std::string(s.rbegin(), s.rend()); };
  std::sort(keys.begin(), keys.end(),
            [&](const std::string& a, const std::string& b) { return reversed(a) < reversed(b); });
  // Equal keys have equal reversals, so they sit side by side and unique removes them, for example
  // a name given both as a suffix rule and a full rule.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

base::Result<std::string> DomainPayload(const std::vector<std::string>& keys) {
  // Without this check, the first node below would read rev[0] of an empty vector.
  if (keys.empty()) return base::Fail("a domain set needs at least one key");
  std::vector<std::string> rev;
  rev.reserve(keys.size());
  for (const std::string& k : keys) rev.emplace_back(k.rbegin(), k.rend());
  std::sort(rev.begin(), rev.end());
  rev.erase(std::unique(rev.begin(), rev.end()), rev.end());

  // Breadth-first walk of the trie of the reversed keys: each node lists its distinct next
  // bytes (a 0 bit each in the label bitmap) and is closed by a 1 bit.
  struct Span {
    // The keys rev[begin, end) share their first `column` bytes, and the node stands for that
    // prefix.
    std::size_t begin, end, column;
  };
  std::vector<Span> queue{{0, rev.size(), 0}};
  std::vector<std::uint64_t> leaves, labelBits;
  std::string labels;
  std::size_t bit = 0;
  for (std::size_t node = 0; node < queue.size(); ++node) {
    Span span = queue[node];
    // After sorting, a key that ends exactly at this prefix comes first in its span; it marks the
    // node as a leaf and drops out of the span.
    if (span.column == rev[span.begin].size()) {
      setBit(leaves, node, true);
      ++span.begin;
    }
    for (std::size_t j = span.begin; j < span.end;) {
      const std::size_t from = j;
      const char c = rev[from][span.column];
      while (j < span.end && rev[j][span.column] == c) ++j;
      queue.push_back({from, j, span.column + 1});
      labels += c;
      setBit(labelBits, bit++, false);
    }
    setBit(labelBits, bit++, true);
  }

  std::string out;
  out += '\x01';
  putWords(out, leaves);
  putWords(out, labelBits);
  putInt64(out, labels.size());
  out += labels;
  return out;
}

base::Result<Range> ParseCidr(std::string_view cidr) {
  const std::size_t slash = cidr.find('/');
  const std::string addr(cidr.substr(0, slash));
  Range r;
  int bits = 0;
  if (addr.find(':') == std::string::npos) {
    in_addr v4{};
    if (::inet_pton(AF_INET, addr.c_str(), &v4) != 1) return base::Fail("bad address " + addr);
    r.V4 = true;
    // Storing IPv4 as ::ffff:a.b.c.d lets both families compare as 16-byte values, with the 96
    // mapped bits counted as prefix.
    r.First[10] = r.First[11] = 0xFF;
    std::memcpy(r.First.data() + 12, &v4, 4);
    bits = 32;
  } else {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, addr.c_str(), &v6) != 1) return base::Fail("bad address " + addr);
    std::memcpy(r.First.data(), &v6, 16);
    bits = 128;
  }
  int length = bits;
  if (slash != std::string_view::npos) {
    const std::string_view n = cidr.substr(slash + 1);
    // A length that is empty, signed, followed by other text or above the family's width is
    // refused.
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), length);
    if (ec != std::errc() || end != n.data() + n.size() || n.empty() || length < 0 ||
        length > bits) {
      return base::Fail(fmt::format("bad prefix length in {}", cidr));
    }
  }
  const int keep = length + (128 - bits);  // leading bits of the 16-byte form
  r.Last = r.First;
  for (int i = 0; i < 128; ++i) {
    if (i < keep) continue;
    const std::size_t byte = static_cast<std::size_t>(i / 8);
    const auto mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
    r.First[byte] &= static_cast<std::uint8_t>(~mask);
    r.Last[byte] |= mask;
  }
  return r;
}

base::Status ParseCidrList(std::string_view text, std::vector<Range>& into) {
  std::size_t lineNo = 0;
  for (std::string_view line : base::Split(text, '\n')) {
    ++lineNo;
    const std::string_view cidr = content(line);
    if (cidr.empty()) continue;
    base::Result<Range> r = ParseCidr(cidr);
    if (!r) return base::Fail(fmt::format("line {}", lineNo), r.error());
    into.push_back(*r);
  }
  return {};
}

std::vector<Range> MergeRanges(std::vector<Range> ranges) {
  // IPv4 ranges sort before IPv6 and each family by First, so a range that can join another comes
  // right after it.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
    if (a.V4 != b.V4) return a.V4;
    return lessBytes(a.First, b.First);
  });
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (!out.empty() && out.back().V4 == r.V4 && touches(out.back().Last, r.First)) {
      if (lessBytes(out.back().Last, r.Last)) out.back().Last = r.Last;
      continue;
    }
    out.push_back(r);
  }
  return out;
}

base::Result<std::string> IpcidrPayload(const std::vector<Range>& merged) {
  if (merged.empty()) return base::Fail("an ipcidr set needs at least one range");
  std::string out;
  out += '\x01';
  // After the count, each range takes 32 bytes: First, then Last, in network byte order.
  putInt64(out, merged.size());
  for (const Range& r : merged) {
    out.append(reinterpret_cast<const char*>(r.First.data()), 16);
    out.append(reinterpret_cast<const char*>(r.Last.data()), 16);
  }
  return out;
}

base::Result<std::string> Encode(Behavior behavior, std::int64_t ruleCount,
                                 std::string_view payload) {
  // The header is MRS and 0x01, one behaviour byte, the big-endian rule count and a zero
  // extra-block length, followed by the payload.
  std::string raw = "MRS\x01";
  raw += static_cast<char>(behavior);
  putInt64(raw, static_cast<std::uint64_t>(ruleCount));
  putInt64(raw, 0);  // no extra block
  raw.append(payload);
  // The buffer is sized by ZSTD_compressBound so compression has enough room, and it is trimmed to
  // the bytes actually written.
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), kZstdLevel);
  if (ZSTD_isError(n)) return base::Fail(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace tn::mrs
