#include "base/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// Bytes that are not UTF-8 are an error, or U+FFFD when asked for, wherever they stand: in a
// string, between tokens, in a member that is only checked, or past the first value.
TEST(ParseJson, InvalidUtf8EverywhereInTheText) {
  struct Case {
    std::string text;
    std::string strict;   // error of the strict read; empty: accepted
    std::string lenient;  // error of the lenient read; empty: accepted
  };
  const Case kCases[] = {
      {"[\"ok\", \"a\xC0\xAF\"]", "line 1, column 10: 字符串里有无效的 UTF-8", ""},
      {"[\"ok\",\n \"\xED\xA0\x80\"]", "line 2, column 3: 字符串里有无效的 UTF-8", ""},
      {"[1, \xFF]", "line 1, column 5: 意外的字节 0xFF", "line 1, column 5: 意外的字节 0xEF"},
      {"{\"x\": \"\xF5\", \"nodes\": []}", "line 1, column 8: 字符串里有无效的 UTF-8", ""},
      {"[1] \xFF", "line 1, column 5: JSON 值之后还有内容",
       "line 1, column 5: JSON 值之后还有内容"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    for (const bool lenient : {false, true}) {
      const std::string& want = lenient ? c.lenient : c.strict;
      Result<Json> j = ParseJson(c.text, {.LenientUtf8 = lenient});
      Result<std::optional<JsonList>> l = ParseListAnswer(c.text, "nodes", {.LenientUtf8 = lenient});
      EXPECT_EQ(j ? "" : j.error().Text(), want) << lenient;
      EXPECT_EQ(l ? "" : l.error().Text(), want) << lenient;
      if (j && l && *l && j->IsArray()) {
        EXPECT_EQ((*l)->Values(), j->Items());
      }
    }
  }
  Result<Json> j = ParseJson("[\"a\"] \xFF", {.FirstValueOnly = true});
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ(j->Items()[0].Text(), "a");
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

// The member reader sees each object of a list exactly as the whole-value reader reads it
// (repeats kept): decoded names and strings, numbers as written, nested values as their text.
TEST(MemberReader, SeesWhatTheWholeValueReaderReads) {
  const std::string list =
      "[{\"a\": 1, \"b\": \"x\", \"a\": 2},\n"
      " {\"p\\u0061ss\": \"s\\\"q\\\\\\n\\ud800\\u00e9\", \"n\": -0.5e+10, \"big\": 1"
      + std::string(300, '0') + "},\n"
      " {\"t\": true, \"f\" :false ,\"z\":null, \"e\": \"\", \"u\": \"\xE9\xA6\x99 \xF0\x9F\x87\xAD\"},\n"
      " {\"l\": [1, \"]}\\\"\", {\"k\": [[]]}], \"o\": {\"s\": \"{[\"},\n"
      "  \"after\": 7\t},\n"
      " {}]";
  Result<std::optional<JsonList>> got = ParseListAnswer(list, "nodes");
  ASSERT_TRUE(got && *got) << (got ? "no list" : got.error().Text());
  Result<Json> whole = ParseJson(list, {.MergeDuplicates = false});
  ASSERT_TRUE(whole) << whole.error().Text();
  std::size_t at = 0;
  MemberReader members;
  (*got)->Drain(
      [&](std::string_view object) {
        const Json::Object& want = whole->Items()[at++].Members();
        members.Start(object);
        std::string_view name;
        JsonView value;
        std::size_t i = 0;
        for (; members.Next(name, value); ++i) {
          ASSERT_LT(i, want.size()) << object;
          const auto& [wantName, wantValue] = want[i];
          SCOPED_TRACE(wantName);
          EXPECT_EQ(name, wantName);
          ASSERT_EQ(value.Kind, wantValue.kind());
          if (value.Kind == Json::Kind::Array || value.Kind == Json::Kind::Object) {
            EXPECT_EQ(PrintJson(*ParseJson(value.Text)), PrintJson(wantValue));
          } else if (value.Kind == Json::Kind::Bool) {
            EXPECT_EQ(value.Truth, wantValue.AsBool());
          } else {
            EXPECT_EQ(value.Text, wantValue.Text());
          }
        }
        EXPECT_EQ(i, want.size()) << object;
      },
      [](std::size_t) { ADD_FAILURE(); });
  EXPECT_EQ(at, 5u);
  EXPECT_TRUE((*got)->empty());
}

}  // namespace
}  // namespace tn::base

namespace tn::base {
namespace {

// Numbers stay text whatever their size, and a lone surrogate is one U+FFFD: neither may
// cost the rest of the document.
TEST(ParseJson, ReadsHugeNumbersAndLoneSurrogates) {
  const std::string huge(400, '9');
  struct Case {
    std::string json;
    Json want;
  };
  const Case kCases[] = {
      {"1e400", Json::Number("1e400")},
      {"-1E-400", Json::Number("-1E-400")},
      {huge, Json::Number(huge)},
      {"-0", Json::Number("-0")},
      {R"("\ud800")", Json::String("\uFFFD")},
      {R"("a\udc00b")", Json::String("a\uFFFDb")},
      {R"("\ud800\ud800")", Json::String("\uFFFD\uFFFD")},
      {R"("\ud800\u0041")", Json::String("\uFFFDA")},
      {R"("\ud83d\ude00")", Json::String("\U0001F600")},
      {R"("\u00e9\/\b\f\n\r\t")", Json::String("\u00e9/\b\f\n\r\t")},
      {R"({"a": 1e400, "b": "\ud800", "c": [1]})",
       Json::MakeObject({{"a", Json::Number("1e400")},
                         {"b", Json::String("\uFFFD")},
                         {"c", Json::MakeArray({Json::Number("1")})}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Result<Json> j = ParseJson(c.json);
    ASSERT_TRUE(j) << j.error().Text();
    EXPECT_EQ(*j, c.want);
  }
}

TEST(ParseJson, RefusesWhatTheGrammarRefusesWithItsPosition) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case kCases[] = {
      {"01", "line 1, column 2: "},
      {"1.", "line 1, column 3: "},
      {"-", "line 1, column 2: "},
      {"1e+", "line 1, column 4: "},
      {"+1", "line 1, column 1: "},
      {".5", "line 1, column 1: "},
      {"[1,\n 2,]", "line 2, column 4: "},
      {R"("\u12G4")", "line 1, column 6: "},
      {R"("\x")", "line 1, column 3: "},
      {"\"a\tb\"", "line 1, column 3: "},
      {"nul", "line 1, column 1: "},
      {"{\"a\" 1}", "line 1, column 6: "},
      {"{1: 2}", "line 1, column 2: "},
      {"\"open", "line 1, column 6: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Result<Json> j = ParseJson(c.json);
    ASSERT_FALSE(j);
    EXPECT_TRUE(j.error().Text().starts_with(c.want)) << j.error().Text();
  }
}

TEST(ParseListAnswer, KeepsObjectsAndOnlyTheTextOfEverythingElse) {
  const std::string list =
      "[0, {}, {\"a\": 1e400}, \"s\\ud800\", [1, {\"b\": 2},\n 3], null, {}, {} , 7, true]";
  Result<std::optional<JsonList>> got = ParseListAnswer(list, "nodes");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  const JsonList& l = **got;
  EXPECT_EQ(l.size(), 10u);
  EXPECT_EQ(l.FullObjects(), 1u);
  // Every element reads back as the whole-value reader reads it.
  EXPECT_EQ(l.Values(), ParseJson(list)->Items());
  std::vector<std::string> walked;
  l.Walk([&](const Json& o) { walked.push_back(PrintJson(o)); },
         [&](std::size_t n) { walked.push_back(std::to_string(n)); });
  EXPECT_EQ(walked, (std::vector<std::string>{"1", "{}", R"({"a":1e400})", "3", "{}", "{}",
                                              "2"}));

  struct Case {
    const char* json;
    std::optional<std::size_t> size;  // nullopt: the answer holds no list
  };
  const Case kCases[] = {
      {R"({"nodes": [1, 2]})", 2},
      {R"({"x": [0, 0, 0], "nodes": [{}], "y": {"z": [1]}})", 1},
      {R"({"nodes": [1], "nodes": 5})", std::nullopt},
      {R"({"nodes": 5, "nodes": []})", 0},
      {R"({"Nodes": []})", std::nullopt},
      {R"({"nodes": {}})", std::nullopt},
      {"42", std::nullopt},
      {"[] trailing", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    Result<std::optional<JsonList>> r = ParseListAnswer(c.json, "nodes", {.FirstValueOnly = true});
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ((*r)->size(), *c.size);
    }
  }
  for (const char* bad : {"[0,]", R"({"x": [0,], "nodes": []})", R"({"nodes": [{"a" 1}]})", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseListAnswer(bad, "nodes"));
  }
  EXPECT_FALSE(ParseListAnswer(std::string(600, '[') + std::string(600, ']'), "nodes"));
}

}  // namespace
}  // namespace tn::base
