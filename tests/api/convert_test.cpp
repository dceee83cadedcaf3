// The lenient conversions and path helpers of the endpoints.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "api/client.h"

namespace tn::api {
namespace {

using base::Json;

Json parse(const std::string& text) {
  base::Result<Json> v = DecodeJSON(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(AsInt64, ReadsNumbersAndFreeFormStrings) {
  struct Case {
    const char* json;
    std::int64_t want;
  };
  const Case kCases[] = {
      {"30", 30},
      {"-7", -7},
      {"30.5", 0},
      {"30.0", 0},
      {"1e3", 0},
      {"12345678901234567890", INT64_MAX},
      {"-12345678901234567890", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {R"("30")", 30},
      {R"(" 42 ")", 42},
      {R"("030")", 24},
      {R"("08")", 0},
      {R"("0x1F")", 31},
      {R"("0X1f")", 31},
      {R"("0b101")", 5},
      {R"("0o17")", 15},
      {R"("1_000")", 1000},
      {R"("1__0")", 0},
      {R"("_1")", 0},
      {R"("-12abc")", -12},
      {R"("+5")", 5},
      {R"("12.7")", 12},
      {R"("0x")", 0},
      {R"("abc")", 0},
      {R"("")", 0},
      {R"("99999999999999999999")", INT64_MAX},
      {R"("-0x8000000000000000")", INT64_MIN},
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
      {R"({"a":1})", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Json v = parse(c.json);
    EXPECT_EQ(AsInt64(&v), c.want);
  }
  EXPECT_EQ(AsInt64(nullptr), 0);
  Json big = parse("12345678901");
  EXPECT_EQ(AsInt(&big), INT_MAX);
}

TEST(AsString, PrintsEachKindOfValue) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case kCases[] = {
      {R"("  hi \u3000")", "hi"},
      {"12345678901234567890", "12345678901234567890"},
      {"1.50", "1.50"},
      {"true", "true"},
      {"false", "false"},
      {"null", ""},
      {R"([1, "a", null, [true]])", "[1 a <nil> [true]]"},
      {R"({"b": 2, "a": {"y": "z"}})", "map[a:map[y:z] b:2]"},
      {R"([" x "])", "[ x ]"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Json v = parse(c.json);
    EXPECT_EQ(AsString(&v), c.want);
  }
  EXPECT_EQ(AsString(nullptr), "");
}

TEST(Paths, EscapeTheServiceIDAsOneSegment) {
  EXPECT_EQ(PathEscape("aZ09-_.~$&+:=@"), "aZ09-_.~$&+:=@");
  EXPECT_EQ(PathEscape("a/b;c,d?e f%中"), "a%2Fb%3Bc%2Cd%3Fe%20f%25%E4%B8%AD");
  EXPECT_EQ(PathEscape(".."), "%2E%2E");  // a whole dot segment would climb a level
  EXPECT_EQ(PathEscape("."), "%2E");
  EXPECT_EQ(PathEscape("..."), "...");

  struct Case {
    const char* type;
    const char* segment;
  };
  const Case kCases[] = {{"h2", "tls"},
                         {"TLS", "tls"},
                         {" vpn ", "tls"},
                         {"http", "tls"},
                         {"ss", "shadowsocks"},
                         {"SSR", "shadowsocks"},
                         {"ShadowsocksR", "shadowsocks"},
                         {"shadowsocks", "shadowsocks"},
                         {"trojan", ""},
                         {"", ""},
                         {"https", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ProtocolSegment(c.type), c.segment);
  }

  model::Subscription s;
  s.ServiceID = "id/1";
  s.PlanType = "SSR";
  EXPECT_EQ(NodePath(s).value(), "api/shadowsocks/id%2F1/");
  s.PlanType = "Trojan\t";
  ASSERT_FALSE(NodePath(s));
  EXPECT_EQ(NodePath(s).error().Text(), "不支持的 plan.type: \"Trojan\\t\"");
}

TEST(DecodeJSON, ReadsTheFirstValueOnly) {
  base::Result<Json> v = DecodeJSON(R"({"a": 1} {"b": 2})");
  ASSERT_TRUE(v);
  EXPECT_NE(v->Find("a"), nullptr);
  EXPECT_FALSE(DecodeJSON(""));
  EXPECT_FALSE(DecodeJSON("  "));
}

}  // namespace
}  // namespace tn::api
