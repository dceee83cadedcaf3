/*
 * Checks QuoteString, which writes any text as one YAML scalar for a block or flow context.
 * Hostile texts are written, read back with the project's Parser and with PyYAML, and compared
 * with the text after ToValidUtf8 repair. A scalar left plain must not read as a non-string under
 * YAML 1.1 or 1.2 rules, and ordinary text must stay unquoted. The chosen style (plain, single or
 * double quoted) must match referenceStyle on 200,000 generated texts in each context.
 */
#include "yaml/emitter.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/strings.h"
#include "pyyaml.h"
#include "yaml/parser.h"

namespace tn::yaml {
namespace {

// Texts that trip YAML writers: type look-alikes of YAML 1.1 and 1.2, indicators, white
// space at the ends, line breaks of every kind, non-BMP characters, invalid UTF-8.
// clang-format off
const std::string kHostile[] = {
    "0123", "1e3", "0x1F", "0o17", "0b101", "1_000", "-1", "+1", ".5", "1.", "1.0", ".inf",
    "-.inf", ".NaN", "nan", "Infinity", "1:20", "12:30:45", "2001-01-01",
    "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5", "1.2.3.4", ".", "...", "---",
    "true", "True", "FALSE", "yes", "No", "on", "OFF", "y", "Y", "n", "null", "NULL", "~", "",
    "<<", "=", "a: b", "x:", "a:b", "#x", "x #y", "x#y", "- x", "-", "?x", "? x", ":x", "[x",
    "]x", "{x", "}x", "a, b", ",x", "*x", "&x", "!x", "!!str", "|", ">", "@x", "%x", "`x",
    "'", "\"", "it's", "say \"hi\"", "back\\slash", "\\x41", " lead", "trail ", "  ",
    "a\tb", "\t", "a\nb", "a\r\nb", "\n", "a\x01z", std::string("nul\0x", 5), "\x7f",
    "\u0080", "\u0085", "\u009f", "\u00a0nbsp", "ideographic\u3000", "\ufeff", "a\ufeffb",
    "\u2028", "a\u2029b", "\ufffe", "\uffff", "香港 01", "🇭🇰 香港", "😀", "𝄞 clef",
    "\U0010FFFD", "\xff\xfe", "abc\xe9", "\xed\xa0\x80", "\xf0\x9f\x98", "{a: b}", "[h2, x]",
    "http/1.1", "IP-CIDR6,::1/128,DIRECT,no-resolve", "aes-128-gcm", "Proxy (2)",
};
// clang-format on

std::string expectedOf(const std::string& in) { return base::ToValidUtf8(in); }

// Reads every scalar of a document with our event reader.
std::vector<Event> scalars(const std::string& text) {
  Parser p(text);
  std::vector<Event> out;
  for (;;) {
    base::Result<Event> e = p.Next();
    // On a parse error it records a test failure and returns the scalars read so far.
    if (!e) {
      ADD_FAILURE() << e.error().Text() << "\n" << text;
      return out;
    }
    if (e->Type == EventType::StreamEnd) return out;
    if (e->Type == EventType::Scalar) out.push_back(*e);
  }
}

// Plain scalars that a YAML 1.1 (type repository) or YAML 1.2 (core schema) reader
// resolves to something other than a string.
bool resolvesToNonString(const std::string& s) {
  // regex_match needs the whole text to match. The empty alternative in the null pattern makes ""
  // count as null, so an empty text may never be plain.
  static const std::regex kForms[] = {
      // YAML 1.2 core schema.
      std::regex("null|Null|NULL|~|"),
      std::regex("true|True|TRUE|false|False|FALSE"),
      std::regex("[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"),
      std::regex("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"),
      std::regex("[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN"),
      // YAML 1.1 type repository.
      std::regex("y|Y|yes|Yes|YES|n|N|no|No|NO|on|On|ON|off|Off|OFF"),
      std::regex("[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
                 "[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+"),
      std::regex("[-+]?([0-9][0-9_]*)?\\.[0-9.]*([eE][-+][0-9]+)?|"
                 "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*"),
      std::regex("[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)?.*"),
      std::regex("<<|="),
  };
  for (const std::regex& r : kForms) {
    if (std::regex_match(s, r)) return true;
  }
  return false;
}

// Each text is written as a mapping value and twice in a block list, or in a flow list followed by
// z, so the scalar must end cleanly in every place. Index 1 is the value after key k or f.
TEST(AppendString, HostileTextsReadBackUnchangedWithOurReader) {
  for (const std::string& in : kHostile) {
    SCOPED_TRACE(base::Quote(in));
    const std::string want = expectedOf(in);
    for (ScalarContext ctx : {ScalarContext::Block, ScalarContext::Flow}) {
      const std::string scalar = QuoteString(in, ctx);
      EXPECT_TRUE(base::IsValidUtf8(scalar));
      // The scalar must stay on one line, so every line break has to be escaped.
      EXPECT_EQ(scalar.find_first_of("\r\n"), std::string::npos) << scalar;
      const std::string doc = ctx == ScalarContext::Block
                                  ? "k: " + scalar + "\nl:\n  - " + scalar + "\n  - z\n"
                                  : "f: [" + scalar + ", z]\n";
      std::vector<Event> got = scalars(doc);
      const std::size_t at = 1;  // the scalar after the first key
      ASSERT_GT(got.size(), at) << doc;
      EXPECT_EQ(got[at].Value, want) << doc;
      // A plain scalar must not be one a schema would read as another type.
      if (got[at].Style == ScalarStyle::Plain) {
        EXPECT_FALSE(resolvesToNonString(want)) << "plain " << scalar;
      }
      if (ctx == ScalarContext::Block) {
        // Block gives k, the value, l, the value again and z, so the second copy is at index 3;
        // flow gives f, the value and z.
        ASSERT_EQ(got.size(), 5u) << doc;
        EXPECT_EQ(got[3].Value, want);
      } else {
        ASSERT_EQ(got.size(), 3u) << doc;
      }
    }
  }
}

// Every text goes into one block list and one flow list that ends with the item "end". PyYAML's
// result is compared as JSON, so a text read back as a number, bool or null shows as a mismatch.
TEST(AppendString, HostileTextsReadBackUnchangedWithPyYaml) {
  std::string doc = "block:\n";
  for (const std::string& in : kHostile) doc += "  - " + QuoteString(in) + "\n";
  doc += "flow: [";
  for (const std::string& in : kHostile) doc += QuoteString(in, ScalarContext::Flow) + ", ";
  doc += "end]\n";

  base::Json loaded;
  ASSERT_TRUE(testing::LoadWithPyYaml(doc, &loaded));
  const base::Json* block = loaded.Find("block");
  const base::Json* flow = loaded.Find("flow");
  ASSERT_TRUE(block && flow && block->IsArray() && flow->IsArray()) << base::WriteJson(loaded);
  ASSERT_EQ(block->Items().size(), std::size(kHostile));
  // One more for the closing "end" item.
  ASSERT_EQ(flow->Items().size(), std::size(kHostile) + 1);
  for (std::size_t i = 0; i < std::size(kHostile); ++i) {
    SCOPED_TRACE(base::Quote(kHostile[i]));
    const base::Json want = base::Json::String(expectedOf(kHostile[i]));
    EXPECT_EQ(base::WriteJson(block->Items()[i]), base::WriteJson(want));
    EXPECT_EQ(base::WriteJson(flow->Items()[i]), base::WriteJson(want));
  }
}

TEST(AppendString, KeepsOrdinaryTextPlainAndReadable) {
  struct Case {
    std::string in, want;
  };
  // Single quotes are used unless an escape is needed, which calls for double quotes. A quote
  // inside single quotes is doubled, and an invalid byte is repaired rather than escaped.
  const Case kCases[] = {
      {"🇭🇰 香港 01", "🇭🇰 香港 01"},  // emoji and CJK as they are, no escapes
      {"aes-128-gcm", "aes-128-gcm"},
      {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"},
      {"https://223.5.5.5/dns-query", "https://223.5.5.5/dns-query"},
      {"it's", "it's"},
      {"yes", "'yes'"},
      {"a: b", "'a: b'"},
      {"it's: x", "'it''s: x'"},
      {"a\tb", "\"a\\tb\""},
      {"x\u2028y\u0085z\ufeff", "\"x\\u2028y\\x85z\\uFEFF\""},
      {"\xff", "\xef\xbf\xbd"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(QuoteString(c.in), c.want) << base::Quote(c.in);
  }
  // In a flow list a comma forces quotes, but a slash does not.
  EXPECT_EQ(QuoteString("http/1.1", ScalarContext::Flow), "http/1.1");
  EXPECT_EQ(QuoteString("a,b", ScalarContext::Flow), "'a,b'");
}

// The style rules in their plain form, one check after the other over the repaired text:
// the writer's one-pass choice must agree with it on every input.
char referenceStyle(std::string_view in, ScalarContext context) {
  // Returns '"' for double, '\'' for single and 'p' for plain. A character that needs an escape
  // decides first. Otherwise single quotes are needed for: empty text, an indicator first
  // character, blanks or wide spaces at either end, a trailing colon, ": " or " #", a leading
  // "...", a flow indicator in flow context, or text that PlainIsNotString flags.
  const std::string s = base::ToValidUtf8(in);
  const auto needsEscape = [](char32_t r) {
    return r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029 || r == 0xFEFF ||
           r == 0xFFFE || r == 0xFFFF;
  };
  const auto wide = [](char32_t r) {
    return r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x202F || r == 0x205F ||
           r == 0x3000;
  };
  std::vector<char32_t> codePoints;
  // DecodeCodePoint advances i past each character of the repaired text.
  for (std::size_t i = 0; i < s.size();) codePoints.push_back(base::DecodeCodePoint(s, i));
  for (char32_t r : codePoints) {
    if (needsEscape(r)) return '"';
  }
  if (s.empty()) return '\'';
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos ||
      s.front() == ' ' || s.back() == ' ' || wide(codePoints.front()) || wide(codePoints.back()) ||
      s.back() == ':' || s.find(": ") != std::string::npos || s.find(" #") != std::string::npos ||
      s.starts_with("...") ||
      (context == ScalarContext::Flow && s.find_first_of(",[]{}:?#") != std::string::npos) ||
      PlainIsNotString(s)) {
    return '\'';
  }
  return 'p';
}

TEST(AppendString, StyleAgreesWithTheRulesOnGeneratedTexts) {
  // Pieces that each touch one rule; texts are short runs of them, so that every rule
  // meets every other at the start, in the middle and at the end.
  // clang-format off
  const std::string kPieces[] = {
      "a", "Z", "0", "7", ".", "-", "+", "_", ":", " ", "#", "'", "\"", ",", "[", "]", "{",
      "}", "?", "!", "&", "*", "|", ">", "%", "@", "`", "~", "=", "<<", "e", "x", "...",
      "null", "yes", "inf", "\t", "\n", std::string(1, '\0'), "\x7f", "\u0085", "\u009f",
      "\u00a0", "\u00e9", "\u3000", "\u2028", "\ufeff", "\ufffe", "\uffff", "香", "🇭🇰",
      "\xff", "\xc2", "\xed\xa0\x80", "\xf0\x9f\x98", "\xe2\x80", "\xf4\x90\x80\x80",
  };
  // clang-format on
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  // Steps a 64-bit linear congruential generator and takes its high bits modulo bound. The fixed
  // seed makes every run the same, so a failure can be repeated.
  const auto next = [&seed](std::size_t bound) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>((seed >> 33) % bound);
  };
  for (int n = 0; n < 200000; ++n) {
    std::string in;
    // Zero to five pieces, so the empty text is among the inputs.
    for (std::size_t k = next(6); k > 0; --k) in += kPieces[next(std::size(kPieces))];
    for (ScalarContext ctx : {ScalarContext::Block, ScalarContext::Flow}) {
      const std::string got = QuoteString(in, ctx);
      // The style is read from the first byte: a quote starts a quoted form, and anything else,
      // empty output included, counts as plain.
      const char style = got.empty() || (got[0] != '\'' && got[0] != '"') ? 'p' : got[0];
      ASSERT_EQ(style, referenceStyle(in, ctx))
          << base::Quote(in) << (ctx == ScalarContext::Flow ? " in a flow list" : "");
    }
  }
}

}  // namespace
}  // namespace tn::yaml
