// The decoder of UTF-8 input that libyaml's scanner calls where libyaml is linked from its
// archive, side by side with libyaml's own on the same input, read in the same pieces and
// taken by the same steps: after every call both parsers must be in the same state. Built
// into this test in every configuration.
#include "yaml/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

// The input, handed over in pieces of random sizes (the same for both parsers), failing
// from `failAt` on.
struct Source {
  std::string text;
  std::size_t at = 0;
  std::size_t failAt = std::string::npos;
  std::mt19937 rng;
};

int readPiece(void* data, unsigned char* buffer, std::size_t size, std::size_t* got) {
  auto* s = static_cast<Source*>(data);
  if (s->at >= s->failAt) return 0;
  const std::size_t piece = s->rng() % 4 == 0 ? 1 + s->rng() % 7 : 1 + s->rng() % 20000;
  const std::size_t n = std::min({size, s->text.size() - s->at, piece});
  std::memcpy(buffer, s->text.data() + s->at, n);
  s->at += n;
  *got = n;
  return 1;
}

class Pair {
 public:
  Pair(const std::string& text, unsigned seed, std::size_t failAt) {
    for (Source* s : {&a_, &b_}) {
      s->text = text;
      s->rng.seed(seed);
      s->failAt = failAt;
    }
    yaml_parser_initialize(&libyaml_);
    yaml_parser_initialize(&ours_);
    yaml_parser_set_input(&libyaml_, readPiece, &a_);
    yaml_parser_set_input(&ours_, readPiece, &b_);
  }
  ~Pair() {
    yaml_parser_delete(&libyaml_);
    yaml_parser_delete(&ours_);
  }

  // Both decode at least `length` characters; false once they stop (alike or not).
  bool Update(std::size_t length, const std::string& where) {
    const int a = yaml_parser_update_buffer(&libyaml_, length);
    const int b = tn_yaml_update_buffer(&ours_, length);
    EXPECT_EQ(a, b) << where;
    expectSame(where);
    return a == 1 && a == b && !::testing::Test::HasFailure();
  }

  // The scanner takes `n` characters (at most what is decoded).
  void Take(std::size_t n) {
    for (yaml_parser_t* p : {&libyaml_, &ours_}) {
      for (std::size_t i = 0; i < n && p->unread > 0; ++i) {
        const unsigned char lead = *p->buffer.pointer;
        p->buffer.pointer += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        --p->unread;
      }
    }
  }

  std::size_t Unread() const { return ours_.unread; }
  bool Ended() const { return ours_.eof && ours_.raw_buffer.pointer == ours_.raw_buffer.last; }
  bool Failed() const { return ours_.error != YAML_NO_ERROR; }

 private:
  static std::string_view bytes(const unsigned char* from, const unsigned char* to) {
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
  }

  void expectSame(const std::string& where) const {
    const yaml_parser_t& a = libyaml_;
    const yaml_parser_t& b = ours_;
    EXPECT_EQ(a.error, b.error) << where;
    EXPECT_EQ(std::string(a.problem ? a.problem : ""), std::string(b.problem ? b.problem : ""))
        << where;
    EXPECT_EQ(a.problem_offset, b.problem_offset) << where;
    EXPECT_EQ(a.problem_value, b.problem_value) << where;
    EXPECT_EQ(a.encoding, b.encoding) << where;
    EXPECT_EQ(a.eof, b.eof) << where;
    EXPECT_EQ(a.offset, b.offset) << where;
    EXPECT_EQ(a.unread, b.unread) << where;
    EXPECT_EQ(a.buffer.pointer - a.buffer.start, b.buffer.pointer - b.buffer.start) << where;
    EXPECT_EQ(bytes(a.buffer.pointer, a.buffer.last), bytes(b.buffer.pointer, b.buffer.last))
        << where;
    EXPECT_EQ(a.raw_buffer.pointer - a.raw_buffer.start, b.raw_buffer.pointer - b.raw_buffer.start)
        << where;
    EXPECT_EQ(bytes(a.raw_buffer.pointer, a.raw_buffer.last),
              bytes(b.raw_buffer.pointer, b.raw_buffer.last))
        << where;
  }

  Source a_, b_;
  yaml_parser_t libyaml_{}, ours_{};
};

// Reads `text` through both to its end or first fault, asking for 1 to 6 characters at a
// time and taking a random number of them, as the scanner does.
void readAlike(const std::string& text, unsigned seed, std::size_t failAt = std::string::npos) {
  Pair pair(text, seed, failAt);
  std::mt19937 rng(seed * 7919u + 1);
  for (int step = 0; step < 1000000; ++step) {
    const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
    if (!pair.Update(1 + rng() % 6, where) || pair.Failed()) return;
    if (pair.Ended() && pair.Unread() == 0) return;
    pair.Take(rng() % 3 == 0 ? pair.Unread() : rng() % (pair.Unread() + 1));
  }
  ADD_FAILURE() << "seed " << seed << ": did not come to an end";
}

// Valid pieces, and one fault of each kind the decoder knows.
constexpr std::string_view kValid[] = {
    "proxies:\n  - name: ", "server: example.com", "\t", "\r\n", " ", "中文", "🇭🇰 香港",
    "\xC2\x85",            // NEL
    "\xC2\xA0",            // no-break space
    "\xEF\xBB\xBF",        // U+FEFF inside the text
    "\xED\x9F\xBF",        // U+D7FF
    "\xEE\x80\x80",        // U+E000
    "\xEF\xBF\xBD",        // U+FFFD
    "\xF4\x8F\xBF\xBF",    // U+10FFFF
    "0123456789abcdefghijklmnopqrstuvwxyz",
};
constexpr std::string_view kFaults[] = {
    std::string_view("\0", 1), "\x01", "\x7F", "\x1B",
    "\x80",                // a trailing octet first
    "\xF8\x88\x80\x80",    // no such leading octet
    "\xFF",
    "\xE4\xB8",            // cut short before ASCII
    "\xE4\x41\x41",        // a trailing octet missing
    "\xC0\xAF",            // overlong
    "\xC1\xBF",
    "\xE0\x80\xAF",
    "\xE0\x9F\xBF",
    "\xF0\x80\x80\xAF",
    "\xF0\x8F\xBF\xBF",
    "\xED\xA0\x80",        // a surrogate
    "\xF4\x90\x80\x80",    // past U+10FFFF
    "\xC2\x80",            // a C1 control
    "\xEF\xBF\xBE",        // U+FFFE
    "\xEF\xBF\xBF",
};

std::string text(std::mt19937& rng, std::size_t pieces, bool fault) {
  std::string out;
  const std::size_t faultAt = fault ? rng() % (pieces + 1) : pieces + 1;
  for (std::size_t i = 0; i <= pieces; ++i) {
    if (i == faultAt) out += kFaults[rng() % std::size(kFaults)];
    out += kValid[rng() % std::size(kValid)];
  }
  return out;
}

TEST(YamlInput, DecodesLikeLibyaml) {
  std::mt19937 rng(20261217);
  for (unsigned seed = 0; seed < 240; ++seed) {
    // Short texts, and texts over several of libyaml's 16 KiB reads, so that characters
    // and faults fall on the edges of reads and pieces.
    const std::size_t pieces = seed % 3 == 0 ? rng() % 40 : 2000 + rng() % 6000;
    std::string t = text(rng, pieces, seed % 2 == 1);
    if (seed % 8 == 2) t.insert(0, "\xEF\xBB\xBF");  // a byte order mark
    readAlike(t, seed);
    if (::testing::Test::HasFailure()) return;  // one case tells it
  }
}

TEST(YamlInput, EndsAndFaultsAtTheEdges) {
  const std::string big(40000, 'a');
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      "a",
      "\xE4\xB8",                          // cut short by the end
      big + "\xE4\xB8",
      big + "\xF0\x9F\x87",
      big.substr(0, 16383) + "中文" + big,  // across the first read
      big.substr(0, 16384) + "\x01",
      "\xFF\xFE" + std::string("a\0b\0", 4),  // UTF-16: libyaml's own
      "\xFE\xFF" + std::string("\0a\0b", 4),
  };
  unsigned seed = 1000;
  for (const std::string& t : cases) readAlike(t, seed++);
  readAlike(big, seed++, 20000);  // the input fails
  // Every fault past libyaml's first read (which libyaml decodes itself), and across the
  // edge of its second.
  for (std::string_view fault : kFaults) {
    readAlike(big + std::string(fault) + "a", seed++);
    readAlike(big.substr(0, 32767) + std::string(fault) + big, seed++);
  }
}

}  // namespace
