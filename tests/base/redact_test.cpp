#include "base/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace tn::base {
namespace {

// 秘 is E7 A7 98 in UTF-8, U+79D8.
const std::string kPassword = "Pa55 w0rd!秘";
const std::string kSecret = "cs/+=x?>~";

TEST(Redactor, TakesOutEveryFormOfASecret) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case kCases[] = {
      {"literal", R"({"echo":"Pa55 w0rd!秘"})", R"({"echo":"<redacted>"})"},
      {"form, upper-case hex", "password=Pa55+w0rd%21%E7%A7%98&x=1", "password=<redacted>&x=1"},
      {"form, lower-case hex and %20", "password=Pa55%20w0rd%21%e7%a7%98", "password=<redacted>"},
      {"every byte escaped", "%50%61%35%35%20%77%30%72%64%21%E7%A7%98", "<redacted>"},
      {"JSON escapes", R"({"p":"Pa55 w0rd!\u79d8","q":"Pa55\u0020w0rd\u0021\u79D8"})",
       R"({"p":"<redacted>","q":"<redacted>"})"},
      {"client secret with an escaped slash", R"({"s":"cs\/+=x?>~"})", R"({"s":"<redacted>"})"},
      {"client secret in a form", "client_secret=cs%2F%2B%3Dx%3F%3E%7E&grant_type=password",
       "client_secret=<redacted>&grant_type=password"},
      {"base64 inside a longer encoding (Basic user:password)",
       "Authorization: Basic dXNlcjpQYTU1IHcwcmQh56eY\n", "Authorization: Basic <redacted>\n"},
      {"base64, standard alphabet (xy:secret)", R"({"h":"eHk6Y3MvKz14Pz5+"})",
       R"({"h":"<redacted>"})"},
      {"base64, URL alphabet", "token=eHk6Y3MvKz14Pz5-.", "token=<redacted>."},
      {"base64, percent-encoded", "h=eHk6Y3MvKz14Pz5%2B&z", "h=<redacted>&z"},
      {"twice, in two forms", "Pa55 w0rd!秘 / Pa55+w0rd%21%E7%A7%98", "<redacted> / <redacted>"},
      {"a part of it stays", "Pa55 w0r and w0rd!", "Pa55 w0r and w0rd!"},
  };
  const Redactor r({kPassword, kSecret});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.Redact(c.text), c.want);
  }
}

TEST(Redactor, ReadsSurrogatePairsAndIgnoresEmptySecrets) {
  EXPECT_EQ(Redactor({"pw😀"}).Redact(R"(["pw\ud83d\ude00","pw\uD83D\uDE00"])"),
            R"(["<redacted>","<redacted>"])");
  EXPECT_EQ(Redactor({"", ""}).Redact("anything %41 \\u0041"), "anything %41 \\u0041");
  EXPECT_EQ(Redactor({}).Find("x").size(), 0u);
}

TEST(Redactor, ExcerptCutsAtCharactersAndNeverShowsPartOfASecret) {
  const Redactor r({kPassword});
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case kCases[] = {
      {"secret split by the cut", std::string(195, 'a') + kPassword + "bbbb",
       std::string(195, 'a') + "<redacted>"},
      {"encoded secret split by the cut", std::string(190, 'a') + "Pa55+w0rd%21%E7%A7%98",
       std::string(190, 'a') + "<redacted>"},
      {"secret before the cut", "aa" + kPassword + std::string(300, 'b'),
       "aa<redacted>" + std::string(200 - 2 - 11, 'b')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.Excerpt(c.text), c.want);
  }
  std::string han;
  for (int i = 0; i < 250; ++i) han += "中";
  EXPECT_EQ(r.Excerpt(han).size(), 200u * 3);
  EXPECT_EQ(FirstChars("ab\xff中", 3), "ab\xff");
  EXPECT_EQ(FirstChars("ab", 200), "ab");
}

}  // namespace
}  // namespace tn::base
