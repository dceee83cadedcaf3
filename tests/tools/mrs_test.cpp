// The binary rule sets: a decoder written from the file layout alone checks what mrs-make
// writes, the build's rule-set folder, and the hand-made reference fixtures.

#include "mrs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/strings.h"
#include "tempdir.h"
#include "yaml/parser.h"

namespace tn::mrs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- an independent decoder ----

std::string decompress(const std::string& file) {
  // Decompresses a whole zstd stream in chunks of the library's suggested output size.
  std::string out;
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  ZSTD_inBuffer in{file.data(), file.size(), 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  // `rc` starts non-zero, so an empty input fails the "truncated" check below. After a complete
  // frame, ZSTD_decompressStream returns 0.
  std::size_t rc = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    rc = ZSTD_decompressStream(ctx, &o, &in);
    // On an error the loop stops, and the kept `rc` makes the expectation below report the zstd
    // error name.
    if (ZSTD_isError(rc)) break;
    out.append(chunk.data(), o.pos);
  }
  ZSTD_freeDCtx(ctx);
  EXPECT_FALSE(ZSTD_isError(rc)) << ZSTD_getErrorName(rc);
  EXPECT_EQ(rc, 0u) << "truncated zstd frame";
  return out;
}

// Reads big-endian integers and byte runs from `data`. A read past the end clears `ok` and returns
// 0 or "" without moving `pos`.
struct Reader {
  const std::string& data;
  std::size_t pos = 0;
  bool ok = true;
  std::uint64_t u64() {
    if (pos + 8 > data.size()) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    // Big-endian: the first byte becomes the most significant. For example, the bytes 00…00 02
    // give 2.
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<std::uint8_t>(data[pos++]);
    return v;
  }
  std::uint8_t u8() {
    if (pos >= data.size()) {
      ok = false;
      return 0;
    }
    return static_cast<std::uint8_t>(data[pos++]);
  }
  std::string bytes(std::uint64_t n) {
    // Written as `n > size - pos` so that a huge `n` cannot overflow `pos + n`; `pos` never
    // exceeds `size`.
    if (n > data.size() - pos) {
      ok = false;
      return "";
    }
    std::string s = data.substr(pos, n);
    pos += n;
    return s;
  }
};

// `behavior` is 0 for domain sets and 1 for ipcidr sets, as `decode` branches on it; -1 means
// unread. `count` is the rule count stored in the header.
struct Decoded {
  int behavior = -1;
  std::int64_t count = 0;
  std::vector<std::string> keys;  // domain sets, as written (not reversed), sorted
  std::vector<std::pair<std::string, std::string>> ranges;  // ipcidr sets, 16 bytes each
};

// Bit `i` is bit `i % 64` of word `i / 64`, counted from the least significant bit. Positions past
// the last word read as 0.
bool bitAt(const std::vector<std::uint64_t>& words, std::size_t i) {
  return i / 64 < words.size() && (words[i / 64] >> (i % 64) & 1) != 0;
}

// Decodes a whole .mrs file; test failures name what does not fit the layout.
Decoded decode(const std::string& file) {
  // The layout checked is: the zstd frame, then "MRS\x01", a behaviour byte, an 8-byte count, an
  // 8-byte extra length (expected 0), a payload version byte 1, and then the set itself.
  Decoded d;
  EXPECT_GE(file.size(), 4u);
  EXPECT_EQ(file.substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4)) << "zstd frame magic";
  const std::string raw = decompress(file);
  Reader r{raw};
  EXPECT_EQ(r.bytes(4), std::string("MRS\x01"));
  d.behavior = r.u8();
  d.count = static_cast<std::int64_t>(r.u64());
  const std::uint64_t extra = r.u64();
  EXPECT_EQ(extra, 0u);
  // The extra block is skipped by its length even though it is expected to be empty, so the
  // payload offset stays right if it is not.
  r.bytes(extra);
  EXPECT_EQ(r.u8(), 1) << "payload version";
  if (d.behavior == 1) {
    const std::uint64_t n = r.u64();
    EXPECT_GE(n, 1u);
    // Each range is two 16-byte addresses. A range must not be reversed, and no two neighbouring
    // ranges may start at the same address.
    for (std::uint64_t i = 0; i < n && r.ok; ++i) {
      std::string first = r.bytes(16), last = r.bytes(16);
      EXPECT_LE(first, last);
      if (!d.ranges.empty()) {
        EXPECT_NE(first, d.ranges.back().first);
      }
      d.ranges.emplace_back(std::move(first), std::move(last));
    }
  } else if (d.behavior == 0) {
    // Domain payload: a leaf bitmap, a structure bitmap and a label string, each prefixed by its
    // length (words for the bitmaps, bytes for the labels).
    std::vector<std::uint64_t> leaves(r.u64()), bits;
    for (auto& w : leaves) w = r.u64();
    bits.resize(r.u64());
    for (auto& w : bits) w = r.u64();
    const std::string labels = r.bytes(r.u64());
    // Node k's labels follow the k-th 1 bit; label index L leads to node L + 1.
    std::vector<std::size_t> blockStart{0};
    // For example, if the bits begin 0 0 1, the root (block start 0) owns labels 0 and 1, which
    // lead to nodes 1 and 2. Node 1's block then starts at position 3.
    for (std::size_t i = 0; i < bits.size() * 64; ++i) {
      if (bitAt(bits, i)) blockStart.push_back(i + 1);
    }
    // Each node remembers its parent and the byte leading to it; keys are spelled at leaves.
    std::vector<std::size_t> parent(labels.size() + 1, 0);
    std::vector<char> via(labels.size() + 1, 0);
    // The loop stops when no block is left for the node, and it never indexes `parent` out of
    // range.
    for (std::size_t node = 0; node + 1 < blockStart.size() && node < parent.size(); ++node) {
      if (bitAt(leaves, node)) {
        std::string key;  // reversed walk up is the key as written
        // The walk appends the bytes from the leaf up to the root. The trie holds reversed keys,
        // so this walk yields the key forward.
        for (std::size_t n = node; n != 0; n = parent[n]) key += via[n];
        d.keys.push_back(std::move(key));
      }
      for (std::size_t p = blockStart[node]; p < bits.size() * 64 && !bitAt(bits, p); ++p) {
        // Within node k's block, k one-bits come before `p`, so `p - k` counts the zero bits
        // before `p`. That count is the label index.
        const std::size_t label = p - node;
        if (label >= labels.size()) {
          ADD_FAILURE() << "label index out of range";
          return d;
        }
        parent[label + 1] = node;
        via[label + 1] = labels[label];
      }
    }
  } else {
    ADD_FAILURE() << "behaviour byte " << d.behavior;
  }
  // Keys are sorted plainly, not by their reversed bytes, so they can be compared with std::sort
  // results and searched with binary_search.
  std::sort(d.keys.begin(), d.keys.end());
  EXPECT_TRUE(std::adjacent_find(d.keys.begin(), d.keys.end()) == d.keys.end()) << "repeated key";
  EXPECT_TRUE(r.ok) << "payload shorter than its counts";
  // Trailing bytes after the set count as a layout error, just as a short payload does.
  EXPECT_EQ(r.pos, raw.size()) << "bytes after the payload";
  return d;
}

// Builds an IPv4 address in its IPv4-mapped IPv6 form: ten zero bytes, two 0xFF bytes, then the
// four octets.
std::string v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t e) {
  std::string s(10, '\0');
  s += "\xFF\xFF";
  s += static_cast<char>(a);
  s += static_cast<char>(b);
  s += static_cast<char>(c);
  s += static_cast<char>(e);
  return s;
}

std::string bytesOf(const std::array<std::uint8_t, 16>& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), 16);
}

std::string fromHex(std::string_view hex) {
  std::string out;
  // Reads two hex digits per byte; a trailing odd digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// ---- encoder ----

TEST(DomainSet, MatchesTheReferenceLayoutByteForByte) {
  // One suffix rule and one exact name: the worked example of the format.
  DomainRules rules;
  // Two rules give three keys: the suffix rule yields both "+.example.com" and "example.com", and
  // the full rule yields "example.org". The count passed to Encode is the rule count, 2.
  rules.Suffix = {"example.com"};
  rules.Full = {"example.org"};
  base::Result<std::string> payload = DomainPayload(DomainKeys(rules));
  ASSERT_TRUE(payload.has_value());
  const std::string want = fromHex(
      "01"
      "0000000000000001"
      "0000000001600000"
      "0000000000000001"
      "0001ad5555555554"
      "0000000000000018"
      "676d726f6f632e2e65656c6c70706d6d6161787865652e2b");
  EXPECT_EQ(*payload, want);

  base::Result<std::string> file = Encode(Behavior::Domain, 2, *payload);
  ASSERT_TRUE(file.has_value());
  const Decoded d = decode(*file);
  EXPECT_EQ(d.behavior, 0);
  EXPECT_EQ(d.count, 2);
  EXPECT_THAT(d.keys, ElementsAre("+.example.com", "example.com", "example.org"));
}

TEST(DomainSet, RoundTripsKeysThatArePrefixesOfEachOther) {
  DomainRules rules;
  // "a.com" is listed three times (twice as a suffix, once as a full name) but yields only one
  // "a.com" and one "+.a.com". The count, 8, is the number of entries in the list.
  rules.Suffix = {"a.com", "b.a.com", "com", "x-y_z.example", "a.com"};
  rules.Full = {"a.com", "www.b.a.com", "c"};
  const std::vector<std::string> keys = DomainKeys(rules);
  // Sorted by their reversed bytes: "moc" < "moc.+" < "moc.a" < "moc.a.+" < "moc.a.b" ...
  EXPECT_THAT(keys, ElementsAre("c", "x-y_z.example", "+.x-y_z.example", "com", "+.com", "a.com",
                                "+.a.com", "b.a.com", "+.b.a.com", "www.b.a.com"));
  base::Result<std::string> payload = DomainPayload(keys);
  ASSERT_TRUE(payload.has_value());
  base::Result<std::string> file = Encode(Behavior::Domain, 8, *payload);
  ASSERT_TRUE(file.has_value());
  const Decoded d = decode(*file);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(d.keys, sorted);
  // An empty key list is refused rather than encoded as an empty trie.
  EXPECT_FALSE(DomainPayload({}).has_value());
}

TEST(DomainList, ReadsTheListSyntax) {
  DomainRules rules;
  ASSERT_TRUE(ParseDomainList("# head\n\nexample.com\ndomain:a.example @ads # note\n"
                              "full:www.example.net\nkeyword:foo\nregexp:^x$\n",
                              rules)
                  .has_value());
  // "@ads" and the comment after "domain:a.example" are dropped. The keyword and regexp lines are
  // accepted but add nothing to Suffix or Full.
  EXPECT_THAT(rules.Suffix, ElementsAre("example.com", "a.example"));
  EXPECT_THAT(rules.Full, ElementsAre("www.example.net"));

  struct Case {
    const char* text;
    const char* want;
  };
  // The cases cover errors that name the line and the bad text (an upper-case name, an unknown
  // kind, an empty name, trailing dots) and one accepted line with an extra word.
  const Case kCases[] = {{"ok.com\nExample.com\n", "line 2: bad name Example.com"},
                         {"include:other\n", "line 1: unknown rule kind include"},
                         {"full:\n", "line 1: bad name "},
                         {"a..\n", "line 1: bad name a.."},
                         {"domain:a b\n", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    DomainRules r;
    base::Status s = ParseDomainList(c.text, r);
    if (*c.want == '\0') {
      EXPECT_TRUE(s.has_value());  // "b" is an attribute-like extra and is ignored
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), c.want);
    }
  }
}

TEST(IpcidrSet, MergesSortsAndMapsIPv4) {
  std::vector<Range> ranges;
  ASSERT_TRUE(ParseCidrList("# telegram\n2001:db8::/32\n91.108.8.0/22 # b\n91.108.4.0/22\n"
                            "91.108.12.0/22\n10.1.2.3/8\n10.0.0.0/9\n192.0.2.7\n::/127\n",
                            ranges)
                  .has_value());
  EXPECT_EQ(ranges.size(), 8u);
  const std::vector<Range> merged = MergeRanges(ranges);
  std::vector<std::pair<std::string, std::string>> got;
  for (const Range& r : merged) got.emplace_back(bytesOf(r.First), bytesOf(r.Last));
  std::string db8First(16, '\0'), db8Last(16, '\xFF');
  db8First[0] = db8Last[0] = '\x20';
  db8First[1] = db8Last[1] = '\x01';
  db8First[2] = db8Last[2] = '\x0d';
  db8First[3] = db8Last[3] = '\xb8';
  std::string zero(16, '\0'), one(16, '\0');
  one[15] = 1;
  // The expected order puts the IPv4 ranges first, then the IPv6 ranges by their bytes, even
  // though :: itself is bytewise smaller than any mapped IPv4 address.
  EXPECT_THAT(got, ElementsAre(std::pair{v4(10, 0, 0, 0), v4(10, 255, 255, 255)},
                               std::pair{v4(91, 108, 4, 0), v4(91, 108, 15, 255)},
                               std::pair{v4(192, 0, 2, 7), v4(192, 0, 2, 7)}, std::pair{zero, one},
                               std::pair{db8First, db8Last}));

  base::Result<std::string> payload = IpcidrPayload(merged);
  ASSERT_TRUE(payload.has_value());
  base::Result<std::string> file = Encode(Behavior::IPCIDR, 8, *payload);
  ASSERT_TRUE(file.has_value());
  const Decoded d = decode(*file);
  EXPECT_EQ(d.behavior, 1);
  // The header count is the 8 parsed entries, not the 5 stored ranges.
  EXPECT_EQ(d.count, 8);
  EXPECT_EQ(d.ranges, got);
  EXPECT_FALSE(IpcidrPayload({}).has_value());

  // The top of the address space merges without overflowing.
  std::vector<Range> top;
  ASSERT_TRUE(ParseCidrList("255.255.255.255\n255.255.255.0/24\n", top).has_value());
  EXPECT_EQ(MergeRanges(top).size(), 1u);

  // These inputs cover a prefix too long for the family, an empty prefix, a short IPv4 address,
  // trailing junk and plain text; each must fail to parse.
  for (const char* bad :
       {"10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "2001:db8::/129", "x", "1.2.3.4/8x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCidr(bad).has_value());
  }
}

TEST(MrsMake, WritesAFileOrNamesTheBadLine) {
  const fs::path tool = testing::BuildDir() / "mrs-make";
  if (!fs::exists(tool)) GTEST_SKIP() << "mrs-make is not built";
  testing::TempDir dir;
  testing::WriteFile(dir / "a.list", "example.com\nfull:example.org\n");
  testing::ProcessResult r = testing::RunProcess(
      {tool.string(), "domain", (dir / "a.mrs").string(), (dir / "a.list").string()});
  // The first list uses the plain and "full:" forms, so the decoded file must hold the same three
  // keys as the byte-for-byte test.
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const Decoded d = decode(testing::ReadFile(dir / "a.mrs"));
  EXPECT_EQ(d.count, 2);
  EXPECT_THAT(d.keys, ElementsAre("+.example.com", "example.com", "example.org"));

  testing::WriteFile(dir / "b.list", "10.0.0.0/8\nnot-an-address\n");
  r = testing::RunProcess(
      {tool.string(), "ipcidr", (dir / "b.mrs").string(), (dir / "b.list").string()});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_THAT(r.Stderr, HasSubstr("line 2"));
  // A list that fails to parse leaves no b.mrs behind; only the inputs and the first output
  // remain.
  EXPECT_THAT(testing::ListDir(dir.path()), ElementsAre("a.list", "a.mrs", "b.list"));
}

// ---- the build's rule-set folder ----

TEST(BuiltRuleset, HoldsEveryNamedFileWithTheDeclaredBehaviour) {
  const fs::path dir = testing::BuildDir() / "ruleset";
  if (!fs::exists(dir)) GTEST_SKIP() << "the rule-set folder is not built";
  const fs::path data = TN_MRS_DATA_DIR;
  struct Want {
    const char* name;
    int behavior;
    std::vector<std::string> keys;  // some keys each domain set must hold
  };
  const Want kWants[] = {
      {"private", 0, {"localhost", "+.localhost"}},
      {"google", 0, {"google.com", "+.google.com"}},
      {"apple", 0, {"+.apple.com"}},
      {"icloud", 0, {"+.icloud.com"}},
      {"proxy", 0, {"+.youtube.com"}},
      {"direct", 0, {"+.baidu.com"}},
      {"reject", 0, {"+.doubleclick.net"}},
      {"win-update", 0, {"+.windowsupdate.com"}},
      {"win-spy", 0, {"+.clarity.ms"}},
      {"win-extra", 0, {"+.msftconnecttest.com", "msftncsi.com"}},
      {"category-games@cn", 0, {"+.csgo.com.cn"}},
      {"gfw", 0, {"+.greatfire.org"}},
      {"tld-not-cn", 0, {"+.us"}},
      {"lancidr", 1, {}},
      {"cncidr", 1, {}},
      {"telegramcidr", 1, {}},
  };
  for (const Want& w : kWants) {
    SCOPED_TRACE(w.name);
    const std::string file = testing::ReadFile(dir / (std::string(w.name) + ".mrs"));
    ASSERT_FALSE(file.empty());
    const Decoded d = decode(file);
    EXPECT_EQ(d.behavior, w.behavior);
    const std::string list = testing::ReadFile(data / (std::string(w.name) + ".list"));
    ASSERT_FALSE(list.empty());
    if (w.behavior == 0) {
      DomainRules rules;
      ASSERT_TRUE(ParseDomainList(list, rules).has_value());
      // For domain sets, the stored count is the number of list entries before duplicates are
      // removed; the keys must equal DomainKeys sorted plainly.
      EXPECT_EQ(d.count, static_cast<std::int64_t>(rules.Suffix.size() + rules.Full.size()));
      std::vector<std::string> keys = DomainKeys(rules);
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(d.keys, keys);
      for (const std::string& k : w.keys) {
        EXPECT_TRUE(std::binary_search(d.keys.begin(), d.keys.end(), k)) << k;
      }
    } else {
      std::vector<Range> ranges;
      ASSERT_TRUE(ParseCidrList(list, ranges).has_value());
      // For ipcidr sets, the count is the parsed entries, while the stored ranges must equal the
      // merged count.
      EXPECT_EQ(d.count, static_cast<std::int64_t>(ranges.size()));
      EXPECT_EQ(d.ranges.size(), MergeRanges(ranges).size());
    }
  }

  // Telegram's adjacent /22 blocks come out as one range.
  const Decoded tg = decode(testing::ReadFile(dir / "telegramcidr.mrs"));
  EXPECT_EQ(tg.count, 14);
  EXPECT_NE(std::find(tg.ranges.begin(), tg.ranges.end(),
                      std::pair{v4(91, 108, 4, 0), v4(91, 108, 23, 255)}),
            tg.ranges.end());
  const Decoded lan = decode(testing::ReadFile(dir / "lancidr.mrs"));
  EXPECT_EQ(lan.ranges.size(), 18u);
  EXPECT_EQ(lan.ranges.front(), (std::pair{v4(0, 0, 0, 0), v4(0, 255, 255, 255)}));

  // The classical set reads as YAML: a "payload" list of rules.
  const std::string apps = testing::ReadFile(dir / "applications.yaml");
  yaml::Parser p(apps);
  std::vector<std::string> scalars;
  for (;;) {
    base::Result<yaml::Event> ev = p.Next();
    ASSERT_TRUE(ev.has_value()) << ev.error().Text();
    if (ev->Type == yaml::EventType::StreamEnd) break;
    if (ev->Type == yaml::EventType::Scalar) scalars.push_back(ev->Value);
  }
  ASSERT_GE(scalars.size(), 2u);
  EXPECT_EQ(scalars[0], "payload");
  for (std::size_t i = 1; i < scalars.size(); ++i) {
    // rfind with start 0 tests only for the prefix: every scalar after "payload" must begin with
    // "PROCESS-NAME,".
    EXPECT_EQ(scalars[i].rfind("PROCESS-NAME,", 0), 0u) << scalars[i];
  }
  // 17 entries: the 16 rule sets listed above plus applications.yaml.
  EXPECT_EQ(testing::ListDir(dir).size(), 17u);
}

// ---- reference files: two made by hand from reserved names and documentation ranges (in
// tests/tools/data), and published sets kept outside the repository, in the shared folder
// beside the source tree (../shared/data/ruleset-samples) or copied into
// tests/tools/data/ruleset-samples ----

// The folder of the published sets; empty when neither place has them.
fs::path samplesDir() {
  const fs::path source = testing::SourceDir();
  for (const fs::path& dir : {source / "tests" / "tools" / "data" / "ruleset-samples",
                              source / ".." / "shared" / "data" / "ruleset-samples"}) {
    // The in-tree copy wins when both folders exist. lexically_normal removes the ".." so failure
    // messages show a plain path.
    if (fs::is_directory(dir)) return dir.lexically_normal();
  }
  return {};
}

TEST(ReferenceFiles, HandMadeFixturesDecode) {
  const fs::path dir = testing::SourceDir() / "tests" / "tools" / "data";
  const Decoded dom = decode(testing::ReadFile(dir / "example-domain.mrs"));
  EXPECT_EQ(dom.behavior, 0);
  EXPECT_EQ(dom.count, 2);
  EXPECT_THAT(dom.keys, ElementsAre("+.example.com", "example.com", "example.org"));

  const Decoded ip = decode(testing::ReadFile(dir / "example-ipcidr.mrs"));
  EXPECT_EQ(ip.behavior, 1);
  EXPECT_EQ(ip.count, 2);
  ASSERT_EQ(ip.ranges.size(), 2u);
  EXPECT_EQ(ip.ranges[0], (std::pair{v4(192, 0, 2, 0), v4(192, 0, 2, 255)}));
  base::Result<Range> db8 = ParseCidr("2001:db8::/32");
  ASSERT_TRUE(db8.has_value());
  EXPECT_EQ(ip.ranges[1], (std::pair{bytesOf(db8->First), bytesOf(db8->Last)}));
}

TEST(ReferenceFiles, PublishedSetsDecodeAndReEncodeToTheSameBytes) {
  const fs::path samples = samplesDir();
  ASSERT_FALSE(samples.empty())
      << "the published rule sets are missing: put them in ../shared/data/ruleset-samples "
         "beside the source tree or in tests/tools/data/ruleset-samples";
  const std::map<std::string, int> kBehavior = {{"apple", 0},      {"category-games@cn", 0},
                                                {"direct", 0},     {"google", 0},
                                                {"icloud", 0},     {"private", 0},
                                                {"proxy", 0},      {"reject", 0},
                                                {"win-extra", 0},  {"win-spy", 0},
                                                {"win-update", 0}, {"gfw", 0},
                                                {"tld-not-cn", 0}, {"cncidr", 1},
                                                {"lancidr", 1},    {"telegramcidr", 1}};
  for (const auto& [name, behavior] : kBehavior) {
    SCOPED_TRACE(name);
    const std::string file = testing::ReadFile(samples / (name + ".mrs"));
    ASSERT_FALSE(file.empty());
    const Decoded d = decode(file);
    EXPECT_EQ(d.behavior, behavior);
    const std::string raw = decompress(file);
    // Skips the 21 header bytes: 4 magic bytes, the behaviour byte and the two 8-byte fields. This
    // relies on the extra block being empty, which `decode` has already checked.
    const std::string payload = raw.substr(21);
    if (behavior == 0) {
      // The decoded keys come back sorted plainly. DomainPayload must still yield the stored
      // bytes, so its output cannot depend on the input order.
      base::Result<std::string> again = DomainPayload(d.keys);
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(*again == payload) << "re-encoded domain payload differs";
    } else {
      std::vector<Range> ranges;
      for (const auto& [first, last] : d.ranges) {
        Range r;
        std::copy(first.begin(), first.end(), r.First.begin());
        std::copy(last.begin(), last.end(), r.Last.begin());
        // Range carries an IPv4 flag that the file does not store, so it is rebuilt from the
        // mapped prefix: the first 12 bytes of `v4`.
        r.V4 = first.compare(0, 12, v4(0, 0, 0, 0), 0, 12) == 0;
        ranges.push_back(r);
      }
      // If merging changes the count, the published file holds overlapping or adjacent ranges that
      // a rebuild would store differently.
      EXPECT_EQ(MergeRanges(ranges).size(), ranges.size()) << "stored ranges are not merged";
      base::Result<std::string> again = IpcidrPayload(MergeRanges(ranges));
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(*again == payload);
    }
  }
}

}  // namespace
}  // namespace tn::mrs
