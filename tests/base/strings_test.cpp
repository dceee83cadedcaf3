#include "base/strings.h"

#include <gtest/gtest.h>

namespace tn::base {
namespace {

TEST(Quote, EscapesControlAndInvalidBytes) {
  struct Case { std::string in, want; };
  const Case kCases[] = {
      {"", R"("")"},
      {"auto", R"("auto")"},
      {" auto", R"(" auto")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\v\f\b", R"("\n\t\r\a\v\f\b")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"香港 🇭🇰", "\"香港 🇭🇰\""},
      {"\xC2\xA0\xE3\x80\x80", R"("\u00a0\u3000")"},
      {"\xFF", R"("\xff")"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(TrimSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(TrimSpace("\xE3\x80\x80x\xC2\xA0"), "x");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");
  EXPECT_EQ(TrimSpace("香港"), "香港");
}

TEST(ToValidUtf8, ReplacesEachBadSequence) {
  EXPECT_EQ(ToValidUtf8("ok"), "ok");
  EXPECT_EQ(ToValidUtf8("a\xC0\xAF" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");  // overlong
  EXPECT_EQ(ToValidUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(ToValidUtf8("\xF0\x9F\x87\xAD"), "\xF0\x9F\x87\xAD");
  EXPECT_FALSE(IsValidUtf8("\xE9\xA6"));
}

// Text from a service shown on a terminal: no control sequence gets through, and a quoted
// text is cut at a character boundary.
TEST(TerminalText, NeutralisesControlsAndCutsQuotes) {
  struct Case {
    const char* in;
    const char* oneLine;
    const char* keepLines;
  };
  const Case kCases[] = {
      {"plain 香港 01", "plain 香港 01", "plain 香港 01"},
      {"\x1b]0;pwned\x07\x1b[2Jx", "]0;pwned[2Jx", "]0;pwned[2Jx"},
      {"a\tb\nc\r\nd", "a b c  d", "a b\nc \nd"},
      {"\xc2\x9b" "31mred\x7f", "31mred", "31mred"},  // C1 CSI and DEL
      {"bad \xff byte", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(OneLine(c.in), c.oneLine);
    EXPECT_EQ(TerminalText(c.in), c.keepLines);
  }
  EXPECT_EQ(Shorten("abc", 3), "abc");
  EXPECT_EQ(Shorten("abcd", 3), "abc…");
  EXPECT_EQ(Shorten("香港香港", 2), "香港…");
  const std::string big(1 << 20, 'x');
  std::string cut(200, 'x');
  cut.append("…");
  EXPECT_EQ(Shorten(big, 200), cut);
}

}  // namespace
}  // namespace tn::base
