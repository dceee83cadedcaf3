#include "base/json.h"

#include <gtest/gtest.h>

namespace tn::base {
namespace {

TEST(ParseJson, NumbersKeepTheirExactText) {
  Result<Json> j = ParseJson(R"({"a": 12345678901234567890123, "b": -7, "c": 1.50, "d": 1e3})");
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ(j->Find("a")->Text(), "12345678901234567890123");
  EXPECT_EQ(j->Find("b")->Text(), "-7");
  EXPECT_EQ(j->Find("c")->Text(), "1.50");
  EXPECT_EQ(j->Find("d")->Text(), "1e3");
}

TEST(ParseJson, RepeatedMemberKeepsFirstPlaceAndLastValue) {
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  many += R"("k3": "late", "k30": "later"})";
  for (const std::string& text : {std::string(R"({"x": 1, "y": 2, "x": 3})"), many}) {
    Result<Json> j = ParseJson(text);
    ASSERT_TRUE(j) << j.error().Text();
    if (text == many) {
      EXPECT_EQ(j->Members().size(), 40u);
      EXPECT_EQ(j->Find("k3")->Text(), "late");
      EXPECT_EQ(j->Find("k30")->Text(), "later");
      EXPECT_EQ(j->Members()[3].first, "k3");
    } else {
      ASSERT_EQ(j->Members().size(), 2u);
      EXPECT_EQ(j->Members()[0].first, "x");
      EXPECT_EQ(j->Find("x")->Text(), "3");
    }
  }
}

TEST(ParseJson, ErrorsCarryThePosition) {
  for (const char* bad : {"", "{", "{\"a\": }", "[1,]", "{} x"}) {
    Result<Json> j = ParseJson(bad);
    ASSERT_FALSE(j) << bad;
    EXPECT_FALSE(j.error().Text().empty());
  }
  Result<Json> j = ParseJson("{\n  \"a\": tru\n}");
  ASSERT_FALSE(j);
  EXPECT_NE(j.error().Text().find("line "), std::string::npos) << j.error().Text();
}

TEST(ParseJson, RefusesDeepNestingInsteadOfOverflowingTheStack) {
  EXPECT_TRUE(ParseJson(std::string(512, '[') + std::string(512, ']')));
  Result<Json> j = ParseJson(std::string(2'000'000, '['));
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error().Text(), "JSON 嵌套超过 512 层");
}

TEST(ParseJson, FirstValueOnlyIgnoresTheRest) {
  Result<Json> j = ParseJson("[1, 2] trailing {garbage", {.FirstValueOnly = true});
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ(j->Items().size(), 2u);
}

TEST(ParseJson, LenientUtf8ReplacesBadBytes) {
  const std::string text = "[\"a\xFF" "b\", \"\xE9\xA6\x99\"]";
  EXPECT_FALSE(ParseJson(text));
  Result<Json> j = ParseJson(text, {.LenientUtf8 = true});
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ(j->Items()[0].Text(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(j->Items()[1].Text(), "\xE9\xA6\x99");
}

TEST(Json, CopiesAreDeepAndBuildersSetTheKind) {
  Json list;
  list.Push(Json::Number("1"));
  ASSERT_TRUE(list.IsArray());
  Json obj;
  obj.Set("a", list);
  ASSERT_TRUE(obj.IsObject());
  Json copy = obj;
  copy.Members()[0].second.Push(Json::Number("2"));
  EXPECT_EQ(obj.Find("a")->Items().size(), 1u);
  EXPECT_EQ(copy.Find("a")->Items().size(), 2u);
  Json moved = std::move(copy);
  EXPECT_EQ(moved.Find("a")->Items().size(), 2u);
  EXPECT_TRUE(obj.Items().empty());  // an object has no items
}

TEST(WriteJson, IndentsEscapesAndKeepsOrder) {
  Json obj = Json::MakeObject();
  obj.Set("z", Json::String("<a&b>\u2028\u2029\n\t\x01\"\\"));
  obj.Set("a", Json::Number("10.50"));
  obj.Set("empty", Json::MakeArray());
  obj.Set("none", Json());
  obj.Set("list", Json::MakeArray({Json::Bool(true), Json::String("香港")}));
  EXPECT_EQ(WriteJson(obj),
            "{\n"
            "  \"z\": \"\\u003ca\\u0026b\\u003e\\u2028\\u2029\\n\\t\\u0001\\\"\\\\\",\n"
            "  \"a\": 10.50,\n"
            "  \"empty\": [],\n"
            "  \"none\": null,\n"
            "  \"list\": [\n"
            "    true,\n"
            "    \"香港\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(WriteJson(obj, {.Indent = 2, .SortKeys = true}).substr(0, 16), "{\n  \"a\": 10.50,\n");
  EXPECT_EQ(WriteJson(Json::String("a\xFFz"), {.Indent = 0}), "\"a\xEF\xBF\xBDz\"");
}

}  // namespace
}  // namespace tn::base
