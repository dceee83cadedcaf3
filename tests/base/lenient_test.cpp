#include "base/lenient.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace tn::base {
namespace {

constexpr std::int64_t kMax = INT64_MAX;
constexpr std::int64_t kMin = INT64_MIN;

Json parse(const std::string& text) {
  Result<Json> v = ParseJson(text, {.FirstValueOnly = true, .LenientUtf8 = true});
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Json();
}

// The same text under both integer rules: a node reads a whole decimal, the service list
// and the options read an integer literal.
TEST(IntegerRules, DecimalAndLiteralDifferOnlyWhereTheyShould) {
  struct Case {
    const char* text;
    std::int64_t decimal;               // AsDecimalInt of the string
    std::int64_t scanned;               // AsInt64 of the string: leading literal
    std::optional<std::int64_t> option; // ParseIntLiteral: the whole text
  };
  const Case kCases[] = {
      {"030", 30, 24, 24},
      {"08", 8, 0, std::nullopt},
      {"0x1F", 0, 31, 31},
      {"0X1f", 0, 31, 31},
      {"0b101", 0, 5, 5},
      {"0B11", 0, 3, 3},
      {"0o17", 0, 15, 15},
      {"0O17", 0, 15, 15},
      {"-010", -10, -8, -8},
      {"1_000", 0, 1000, 1000},
      {"0x_1F", 0, 31, 31},
      {"0_7", 0, 7, 7},
      {"+7", 7, 7, 7},
      {"-7", -7, -7, -7},
      {"0", 0, 0, 0},
      {"42", 42, 42, 42},
      {"12abc", 0, 12, std::nullopt},
      {"12.7", 0, 12, std::nullopt},
      {"1e3", 0, 1, std::nullopt},
      {"1__0", 0, 0, std::nullopt},
      {"_1", 0, 0, std::nullopt},
      {"1_", 0, 0, std::nullopt},
      {"0x", 0, 0, std::nullopt},
      {"0b2", 0, 0, std::nullopt},
      {"-", 0, 0, std::nullopt},
      {"--1", 0, 0, std::nullopt},
      {"", 0, 0, std::nullopt},
      {"9223372036854775807", kMax, kMax, kMax},
      {"-9223372036854775808", kMin, kMin, kMin},
      {"9223372036854775808", kMax, kMax, std::nullopt},
      {"99999999999999999999", kMax, kMax, std::nullopt},
      {"-99999999999999999999", kMin, kMin, std::nullopt},
      {"-0x8000000000000000", 0, kMin, kMin},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const Json s = Json::String(c.text);
    EXPECT_EQ(AsDecimalInt(&s), c.decimal);
    EXPECT_EQ(AsInt64(&s), c.scanned);
    Result<std::int64_t> opt = ParseIntLiteral(c.text);
    EXPECT_EQ(opt.has_value(), c.option.has_value());
    if (opt && c.option) {
      EXPECT_EQ(*opt, *c.option);
    }
  }
  EXPECT_EQ(ParseIntLiteral("12a").error().Text(), "不是整数");
  EXPECT_EQ(ParseIntLiteral(" 1").error().Text(), "不是整数");
  EXPECT_EQ(ParseIntLiteral("9223372036854775808").error().Text(), "超出 64 位整数范围");
}

// Every kind of value through every conversion. Numbers read as base-10 integers under
// both rules, so only strings tell the two integer readings apart.
TEST(LenientConversions, EachKindOfValue) {
  struct Case {
    const char* json;
    std::int64_t decimal, scanned;
    const char* text;
    bool truth;
  };
  const Case kCases[] = {
      {"null", 0, 0, "", true},
      {"42", 42, 42, "42", true},
      {"-7", -7, -7, "-7", true},
      {"30.5", 0, 0, "30.5", false},
      {"30.0", 0, 0, "30.0", false},
      {"1e3", 0, 0, "1e3", false},
      {"1.50", 0, 0, "1.50", false},
      {"1e400", 0, 0, "1e400", false},
      {R"("\ud800x")", 0, 0, "\uFFFDx", true},
      {"12345678901234567890", kMax, kMax, "12345678901234567890", true},
      {"-12345678901234567890", kMin, kMin, "-12345678901234567890", true},
      {R"(" 42 ")", 42, 42, "42", true},
      {R"("+7")", 7, 7, "+7", true},
      {R"("030")", 30, 24, "030", true},
      {R"("0x10")", 0, 16, "0x10", true},
      {R"("　x　")", 0, 0, "x", true},  // ideographic spaces trim
      {R"("  hi \u3000")", 0, 0, "hi", true},
      {R"("")", 0, 0, "", false},
      {R"(" No ")", 0, 0, "No", false},
      {R"("FALSE")", 0, 0, "FALSE", false},
      {R"("0")", 0, 0, "0", false},
      {R"("off")", 0, 0, "off", true},
      {"true", 0, 0, "true", true},
      {"false", 0, 0, "false", false},
      {R"([1, "a", null, [true]])", 0, 0, R"([1,"a",null,[true]])", true},
      {R"({"b": 1, "a": " x "})", 0, 0, R"({"a":" x ","b":1})", true},
      {R"({"b": 2, "a": {"y": "z<"}})", 0, 0, R"({"a":{"y":"z\u003c"},"b":2})", true},
      {R"([" x "])", 0, 0, R"([" x "])", true},
      {"[]", 0, 0, "[]", true},
      {"{}", 0, 0, "{}", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const Json v = parse(c.json);
    EXPECT_EQ(AsDecimalInt(&v), c.decimal);
    EXPECT_EQ(AsInt64(&v), c.scanned);
    EXPECT_EQ(AsString(&v), c.text);
    EXPECT_EQ(AsBool(&v), c.truth);
  }
  EXPECT_EQ(AsDecimalInt(nullptr), 0);
  EXPECT_EQ(AsInt64(nullptr), 0);
  EXPECT_EQ(AsString(nullptr), "");
  EXPECT_TRUE(AsBool(nullptr));
  const Json big = parse("12345678901");
  EXPECT_EQ(AsInt(&big), INT_MAX);
}

TEST(LenientConversions, FirstNonNullAndFirstNonEmpty) {
  const Json null, empty = Json::String(""), blank = Json::String(" "), a = Json::String("a"),
                   f = Json::Bool(false), list = Json::MakeArray();
  EXPECT_EQ(FirstNonEmpty({nullptr, &null, &empty, &a}), &a);
  EXPECT_EQ(FirstNonEmpty({&blank, &a}), &blank);
  EXPECT_EQ(FirstNonEmpty({&f, &a}), &f);
  EXPECT_EQ(FirstNonEmpty({&list, &a}), &list);
  EXPECT_EQ(FirstNonEmpty({nullptr, &null, &empty}), nullptr);
  // The service list's plan id: a present empty string wins over the plan's own id.
  EXPECT_EQ(FirstNonNull({nullptr, &null, &empty, &a}), &empty);
  EXPECT_EQ(FirstNonNull({nullptr, &null}), nullptr);
}

}  // namespace
}  // namespace tn::base
