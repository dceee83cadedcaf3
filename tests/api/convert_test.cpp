// The path helpers of the endpoints and the answer decoder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api/client.h"

namespace tn::api {
namespace {

using base::Json;

// PathEscape keeps letters, digits and the listed marks as they are, and percent-encodes
// everything else byte by byte, so "/" becomes %2F and 中 becomes its three UTF-8 bytes. This keeps
// a service ID inside one path segment.
TEST(Paths, EscapeTheServiceIDAsOneSegment) {
  EXPECT_EQ(PathEscape("aZ09-_.~$&+:=@"), "aZ09-_.~$&+:=@");
  EXPECT_EQ(PathEscape("a/b;c,d?e f%中"), "a%2Fb%3Bc%2Cd%3Fe%20f%25%E4%B8%AD");
  EXPECT_EQ(PathEscape(".."), "%2E%2E");  // a whole dot segment would climb a level
  EXPECT_EQ(PathEscape("."), "%2E");
  // Only "." and ".." are dot segments, so three dots stay unescaped.
  EXPECT_EQ(PathEscape("..."), "...");

  struct Case {
    const char* type;
    const char* segment;
  };
  // ProtocolSegment trims blanks and ignores case. It maps each alias to "tls" or "shadowsocks",
  // and gives an empty segment for any other type, including the empty one.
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
  // An empty segment makes NodePath fail, and its error quotes the plan type with the tab written
  // as an escape.
  ASSERT_FALSE(NodePath(s));
  EXPECT_EQ(NodePath(s).error().Text(), "不支持的 plan.type: \"Trojan\\t\"");
}

// Text after the first complete JSON value is ignored. Empty or all-blank input has no value and
// fails.
TEST(DecodeJSON, ReadsTheFirstValueOnly) {
  base::Result<Json> v = DecodeJSON(R"({"a": 1} {"b": 2})");
  ASSERT_TRUE(v);
  EXPECT_NE(v->Find("a"), nullptr);
  EXPECT_FALSE(DecodeJSON(""));
  EXPECT_FALSE(DecodeJSON("  "));
}

}  // namespace
}  // namespace tn::api
