/*
 * Drives Parser::Next to StreamEnd and checks that each scalar event's Begin and End are byte
 * offsets into the given text, so that slicing the text gives back the scalar even after
 * multi-byte characters, CRLF line ends and a leading byte order mark. It also checks that a
 * malformed document ends in an error whose text names the line.
 */
#include "yaml/parser.h"

#include <gtest/gtest.h>

namespace tn::yaml {
namespace {

TEST(Parser, OffsetsAreBytesEvenAfterWideCharacters) {
  const std::string text = "# 注释\r\na: 香港\r\nb: [x, 'y']\n";
  Parser p(text);
  std::vector<std::string> scalars;
  for (;;) {
    base::Result<Event> e = p.Next();
    ASSERT_TRUE(e) << e.error().Text();
    if (e->Type == EventType::StreamEnd) break;
    // The span of a quoted scalar includes its quotes, so the slice for y is 'y'.
    if (e->Type == EventType::Scalar) scalars.push_back(text.substr(e->Begin, e->End - e->Begin));
  }
  EXPECT_EQ(scalars, (std::vector<std::string>{"a", "香港", "b", "x", "'y'"}));
}

TEST(Parser, SkipsALeadingByteOrderMarkAndCountsItInOffsets) {
  const std::string text =
      "\xEF\xBB\xBF"
      "a: 1\nb: [🇭🇰]\n";
  Parser p(text);
  std::vector<std::string> scalars;
  for (;;) {
    base::Result<Event> e = p.Next();
    ASSERT_TRUE(e) << e.error().Text();
    if (e->Type == EventType::StreamEnd) break;
    if (e->Type == EventType::Scalar) {
      // The slice must equal the decoded Value, which holds only if the three BOM bytes are
      // counted in Begin.
      EXPECT_EQ(text.substr(e->Begin, e->End - e->Begin), e->Value);
      scalars.push_back(e->Value);
    }
  }
  EXPECT_EQ(scalars, (std::vector<std::string>{"a", "1", "b", "🇭🇰"}));
}

TEST(Parser, ReportsProblemWithPosition) {
  Parser p("a: b: c\n");
  base::Result<Event> e;
  do {
    e = p.Next();
  } while (e && e->Type != EventType::StreamEnd);
  // The loop ends on the first error, and "a: b: c" must give one before StreamEnd.
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().Text().find("line 1"), std::string::npos) << e.error().Text();
}

}  // namespace
}  // namespace tn::yaml
