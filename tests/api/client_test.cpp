// The API client and its endpoints against the loopback test service.

#include "api/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "testserver.h"

namespace tn::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using base::Json;
using tn::testing::Fault;
using tn::testing::ListShape;
using tn::testing::Scenario;
using tn::testing::TestPlan;
using tn::testing::TestServer;

// Every call in these tests uses this one background context.
const base::Context kBg = base::Context::Background();

// A server with a logged-in token and a client that carries it.
struct Fixture {
  explicit Fixture(Scenario sc) : server(std::move(sc)) {}
  // Each call is a fresh login, so the server hands out a new token each time (tok-1, then tok-2);
  // a failed login gives an empty token, which the client sends without Authorization.
  std::string login() {
    auth::Client c{http, server.BaseURL(), "", "", "1.0.3", false};
    base::Result<auth::Token> t = c.Login(kBg, "user@example.com", "secret-pass");
    return t ? t->AccessToken : "";
  }
  // Logs in anew on every call, so a test that makes two clients holds two tokens.
  Client client(ReloginFunc relogin = nullptr) {
    return Client(server.BaseURL(), login(), "1.0.3", http, relogin);
  }

  TestServer server;
  std::shared_ptr<http::Transport> http = http::MakeTransport();
};

Scenario withServices(std::string body) {
  Scenario sc;
  sc.Services = std::move(body);
  return sc;
}

// PlanType picks the endpoint: the default goes to /api/shadowsocks/, "h2" to /api/tls/, and
// "trojan" is refused before any request.
model::Subscription sub(std::string id, std::string type = "shadowsocks") {
  model::Subscription s;
  s.ServiceID = std::move(id);
  s.PlanType = std::move(type);
  s.PlanName = "Plan";
  return s;
}

// The base URL's two trailing slashes are trimmed, and the path is joined with exactly one slash.
// The version header carries this client's "2.0.0", not the fixture's "1.0.3".
TEST(ClientGet, SendsTheClientHeadersToExactlyOneSlashAfterTheBase) {
  Fixture f(withServices("[]"));
  const std::string token = f.login();
  Client c(f.server.BaseURL() + "//", token, "2.0.0", f.http, nullptr);
  EXPECT_EQ(c.BaseURL(), f.server.BaseURL());
  base::Result<std::string> body = c.Get(kBg, "api/service");
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "[]");
  auto reqs = f.server.Requests("/api/");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Path, "/api/service");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("X-Client-Version"), "2.0.0");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "tnexport/0.1");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + token);
}

// With no token and no re-login function, the server's 401 comes straight back with its status
// attached.
TEST(ClientGet, AnEmptyTokenSendsNoAuthorization) {
  Fixture f(withServices("[]"));
  Client c(f.server.BaseURL(), "", "1.0.3", f.http, nullptr);
  base::Result<std::string> body = c.Get(kBg, "api/service");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Find<base::HttpStatus>()->Status, 401);
  EXPECT_FALSE(f.server.Requests("/api/")[0].HasHeader("Authorization"));
}

// Trace: client() logs in as tok-1, and ExpireTokens makes the server refuse it. The first Get is
// refused, re-logs in as tok-2 and retries; the second Get uses the kept tok-2. That makes three
// requests and one re-login.
TEST(ClientGet, LogsInOnceOn401AndKeepsTheNewToken) {
  Fixture f(withServices("[]"));
  int relogins = 0;
  Client c = f.client([&](const base::Context&) -> base::Result<std::string> {
    ++relogins;
    return f.login();
  });
  f.server.ExpireTokens();
  ASSERT_TRUE(c.Get(kBg, "api/service"));
  ASSERT_TRUE(c.Get(kBg, "api/service"));
  EXPECT_EQ(relogins, 1);
  EXPECT_EQ(c.Token(), "tok-2");
  auto reqs = f.server.Requests("/api/");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer tok-2");
}

TEST(ClientGet, A401AfterTheReloginIsAnAPIError) {
  Scenario sc = withServices("[]");
  // The fault answers both the first request and the retry, so the retry with tok-x is refused as
  // well and no second re-login is tried.
  sc.Faults = {
      Fault{.Path = "/api/service", .Times = 2, .Status = 401, .Body = R"({"message":"no"})"}};
  Fixture f(sc);
  int relogins = 0;
  Client c = f.client([&](const base::Context&) -> base::Result<std::string> {
    ++relogins;
    return std::string("tok-x");
  });
  base::Result<std::string> body = c.Get(kBg, "api/service");
  ASSERT_FALSE(body);
  EXPECT_EQ(relogins, 1);
  EXPECT_EQ(body.error().Text(), R"(api/service 返回 HTTP 401：{"message":"no"})");
  const base::HttpStatus* s = body.error().Find<base::HttpStatus>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Status, 401);
  // The status's Path has no leading slash, matching the path given to Get.
  EXPECT_EQ(s->Path, "api/service");
}

// A service or a proxy that echoes the request gets no token into an error: the answer's
// body is quoted without any token of the run, nor the run's other secrets.
TEST(ClientGet, AnAnswerEchoingTheRequestQuotesNoSecret) {
  struct Case {
    const char* name;
    Fault fault;
    bool relogin;
    std::string text;  // the error's text
  };
  const Case kCases[] = {
      {"a 500 quoting the header",
       Fault{.Path = "/api/service",
             .Status = 500,
             .Body = R"({"message":"your header was {authorization}"})",
             .Echo = true},
       false, R"(api/service 返回 HTTP 500：{"message":"your header was Bearer <redacted>"})"},
      {"a 403 quoting it as a form",
       Fault{.Path = "/api/service",
             .Status = 403,
             .Body = "t={token%}&who=the-secret",
             .ContentType = "application/x-www-form-urlencoded",
             .Echo = true},
       false, "api/service 返回 HTTP 403：t=<redacted>&who=<redacted>"},
      {"a 401 after the re-login",
       Fault{.Path = "/api/service", .Status = 401, .Body = "token {token} expired", .Echo = true},
       true, "api/service 返回 HTTP 401：token <redacted> expired"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scenario sc = withServices("[]");
    sc.Faults = {c.fault};
    Fixture f(sc);
    // "the-secret" is an extra value the client must hide, as the form case's who= shows.
    auto secrets = std::make_shared<base::Secrets>(std::vector<std::string>{"the-secret"});
    ReloginFunc relogin = nullptr;
    // Only the 401 case gets a re-login, so the server has issued two tokens there and one in the
    // other cases.
    if (c.relogin) relogin = [&](const base::Context&) { return base::Result<std::string>(f.login()); };
    Client client(f.server.BaseURL(), f.login(), "1.0.3", f.http, relogin, secrets);
    base::Result<std::string> body = client.Get(kBg, "api/service");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().Text(), c.text);
    const base::HttpStatus* s = body.error().Find<base::HttpStatus>();
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> tokens = f.server.Tokens();
    ASSERT_EQ(tokens.size(), c.relogin ? 2u : 1u);
    // Every token the server issued is checked against the recorded body, not just the last one
    // sent.
    for (const std::string& token : tokens) EXPECT_THAT(s->Body, Not(HasSubstr(token)));
  }
}

// Part one: without a re-login function one request is made, and an empty fault body leaves the
// text with no colon part.
TEST(ClientGet, WithoutReloginA401FailsAtOnceAndAFailedReloginIsReturnedAsIs) {
  Scenario sc = withServices("[]");
  sc.Faults = {Fault{.Path = "/api/service", .Status = 401}};
  Fixture f(sc);
  Client plain = f.client();
  base::Result<std::string> a = plain.Get(kBg, "api/service");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().Text(), "api/service 返回 HTTP 401");
  EXPECT_EQ(f.server.Requests("/api/").size(), 1u);

  // Part two: when the re-login itself fails, its error comes back as it is, with its
  // LoginRefusal, not wrapped with the path.
  Client failing = f.client([](const base::Context&) -> base::Result<std::string> {
    return base::Fail("HTTP 401：invalid_grant：bad",
                      base::LoginRefusal{401, "invalid_grant", "bad", ""});
  });
  base::Result<std::string> b = failing.Get(kBg, "api/service");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Text(), "HTTP 401：invalid_grant：bad");
  EXPECT_NE(b.error().Find<base::LoginRefusal>(), nullptr);
}

TEST(ClientGet, TasksRefusedTogetherShareOneRelogin) {
  Scenario sc = withServices("[]");
  // The 50 ms latency keeps all six requests in flight together, so each is refused with the
  // expired token before any re-login ends.
  sc.Latency = std::chrono::milliseconds(50);
  Fixture f(sc);
  std::atomic<int> relogins{0};
  Client c = f.client([&](const base::Context&) -> base::Result<std::string> {
    ++relogins;
    return f.login();
  });
  f.server.ExpireTokens();
  std::atomic<int> good{0};
  {
    // The jthreads join when this block closes, before the counters are read.
    std::vector<std::jthread> tasks;
    for (int i = 0; i < 6; ++i) {
      tasks.emplace_back([&] {
        if (c.Get(kBg, "api/service")) ++good;
      });
    }
  }
  EXPECT_EQ(good.load(), 6);
  EXPECT_EQ(relogins.load(), 1);
}

TEST(ClientGet, StatusesOtherThan200AreErrorsWithTheCutBody) {
  // The body has two leading spaces, 199 'e's, the three-byte 中, 760 'f's and a newline. The
  // expected text trims the spaces, ends just after the whole 中 and never splits it, while
  // HttpStatus keeps the uncut body.
  const std::string longBody = "  " + std::string(199, 'e') + "中" + std::string(760, 'f') + "\n";
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const Case kCases[] = {
      {204, "", "api/service 返回 HTTP 204"},
      {500, longBody, "api/service 返回 HTTP 500：" + std::string(199, 'e') + "中"},
      {503, "<html><body>Service Unavailable</body></html>",
       "api/service 返回 HTTP 503：<html><body>Service Unavailable</body></html>"},
      {404, "  \n", "api/service 返回 HTTP 404"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    Scenario sc;
    sc.Faults = {Fault{
        .Path = "/api/service", .Status = c.status, .Body = c.body, .ContentType = "text/html"}};
    Fixture f(sc);
    base::Result<std::string> body = f.client().Get(kBg, "api/service");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().Text(), c.text);
    const base::HttpStatus* s = body.error().Find<base::HttpStatus>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Status, c.status);
    EXPECT_EQ(s->Body, c.status == 204 ? "" : c.body);
  }
}

// The CR LF in the token could add a header line, so the client refuses it before connecting and
// the server records no request.
TEST(ClientGet, NeverSendsATokenABearerHeaderCannotCarry) {
  TestServer server;
  Client c(server.BaseURL(), "tok-1\r\nX-Injected: yes", "1.0.3", http::MakeTransport(),
           nullptr);
  base::Result<std::string> body = c.Get(kBg, "api/service");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Text(), "请求 api/service 失败: access_token 含有令牌不允许的字符");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ClientGet, TransportFailuresNameThePath) {
  // The server is gone when the block ends, so its URL no longer answers and the transport's
  // failure gets the path prefix.
  std::string url;
  {
    TestServer gone;
    url = gone.BaseURL();
  }
  Client c(url, "t", "1.0.3", http::MakeTransport(), nullptr);
  base::Result<std::string> body = c.Get(kBg, "api/service");
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().Text(), StartsWith("请求 api/service 失败: "));
}

// The fault ends the answer partway through its 50,000-byte body; the client reports a read
// failure rather than returning part of the body.
TEST(ClientGet, ABodyCutOffMidwayIsAnError) {
  Scenario sc;
  sc.Faults = {Fault{
      .Path = "/api/service", .Status = 200, .Body = std::string(50000, '['), .ResetAfter = 100}};
  Fixture f(sc);
  base::Result<std::string> body = f.client().Get(kBg, "api/service");
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().Text(), HasSubstr("读取响应失败"));
}

TEST(Subscriptions, AcceptsEveryShapeOfTheList) {
  const std::vector<TestPlan> plans = {{.ID = "a", .Name = "A", .Type = "SS"},
                                       {.ID = "b", .Name = "B", .Type = "tls"}};
  // Every shape of the list gives the same two subscriptions, and "SS" is lowercased to "ss".
  for (ListShape shape :
       {ListShape::Bare, ListShape::Data, ListShape::Plans, ListShape::Subscriptions,
        ListShape::List, ListShape::Items, ListShape::OtherKey}) {
    SCOPED_TRACE(static_cast<int>(shape));
    Fixture f(withServices(tn::testing::ServiceList(plans, shape)));
    auto subs = f.client().Subscriptions(kBg);
    ASSERT_TRUE(subs) << subs.error().Text();
    ASSERT_EQ(subs->size(), 2u);
    EXPECT_EQ((*subs)[0].ServiceID, "a");
    EXPECT_EQ((*subs)[0].PlanType, "ss");
    EXPECT_EQ((*subs)[1].ServiceID, "b");
  }
}

TEST(Subscriptions, ReadsEachFieldLeniently) {
  // Items that are not objects or have no non-empty id are dropped, leaving three. Ids, names and
  // types are trimmed, types lowercased, and the top-level type is used when plan is not an
  // object; a fractional expire_days gives 0.
  const std::string body = R"([
    1, "x", {"id": ""}, {"plan_id": 5},
    {"id": 12345678901234567890, "plan_id": null, "expire_days": "030", "expire_date": " 2030-01-02 ",
     "plan": {"id": 77, "name": " 高级 ", "type": " TLS ", "allowance": "107374182400"}},
    {"id": "s2", "plan_id": "", "type": "SSR", "expire_days": 30.5, "plan": "basic"},
    {"id": " s3 ", "plan": {"id": "p3"}, "type": "Shadowsocks", "expire_days": 30}
  ])";
  Fixture f(withServices(body));
  auto subs = f.client().Subscriptions(kBg);
  ASSERT_TRUE(subs) << subs.error().Text();
  std::vector<model::Subscription> want(3);
  want[0] = {"12345678901234567890", "77", "高级", "tls", 24, "2030-01-02", 107374182400};
  want[1] = {"s2", "", "", "ssr", 0, "", 0};
  want[2] = {"s3", "p3", "", "shadowsocks", 30, "", 0};
  EXPECT_EQ(*subs, want);
}

// A number beyond any range or a lone surrogate costs only the field that reads it.
TEST(Subscriptions, AnOutOfRangeNumberFailsOnlyItsField) {
  // 1e400 in expire_days and allowance gives 0, while plan.id keeps "1e400" as text; the lone
  // surrogate becomes U+FFFD, and the unknown "x" fails nothing.
  Fixture f(withServices(
      R"([{"id": "a", "expire_days": 1e400, "x": -1e999,
           "plan": {"id": 1e400, "name": "\ud800高级", "type": "ss", "allowance": 1e400}}])"));
  auto subs = f.client().Subscriptions(kBg);
  ASSERT_TRUE(subs) << subs.error().Text();
  EXPECT_EQ(*subs, (std::vector<model::Subscription>{
                       {"a", "1e400", "\uFFFD高级", "ss", 0, "", 0}}));
}

TEST(Subscriptions, FailsWithTheirMessages) {
  struct Case {
    std::string body;
    std::string text;
  };
  const Case kCases[] = {
      {R"({"data": [], "plans": [{"id": "a"}]})", "api/service 没有返回可用订阅"},
      {R"({"count": 3})", "api/service 没有返回可用订阅"},
      {R"("just text")", "api/service 没有返回可用订阅"},
      {R"([{"name": "no id"}])", "api/service 没有返回可用订阅"},
      {R"({"zeta": [{"id": "z"}], "alpha": [{"id": "a"}]})", ""},  // first list in document order
      {"", "解析 api/service 失败: "},
      {"{oops", "解析 api/service 失败: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    Fixture f(withServices(c.body));
    auto subs = f.client().Subscriptions(kBg);
    if (c.text.empty()) {
      ASSERT_TRUE(subs) << subs.error().Text();
      ASSERT_EQ(subs->size(), 1u);
      EXPECT_EQ((*subs)[0].ServiceID, "z");
      continue;
    }
    ASSERT_FALSE(subs);
    EXPECT_THAT(subs.error().Text(), StartsWith(c.text));
  }
}

TEST(Nodes, ReturnsTheRawListWithExactNumbers) {
  Scenario sc;
  // The text after the closing brace does not fail the read. Numbers keep their exact text (1.50,
  // a 20-digit port), and items that are not objects stay in the list.
  sc.Nodes["a/b c"] =
      R"({"nodes": [{"port": 12345678901234567890, "x": 1.50}, 7, "s"], "more": 1} trailing)";
  sc.Nodes["tls1"] = "[\"bad \xFF byte\"]";
  sc.Nodes["empty"] = R"({"nodes": []})";
  Fixture f(sc);
  Client c = f.client();

  auto raw = c.Nodes(kBg, sub("a/b c"));
  ASSERT_TRUE(raw) << raw.error().Text();
  ASSERT_EQ(raw->size(), 3u);
  const std::vector<Json> values = raw->Values();
  EXPECT_EQ(values[0].Find("port")->Text(), "12345678901234567890");
  EXPECT_EQ(values[0].Find("x")->Text(), "1.50");
  EXPECT_EQ(values[1], Json::Number("7"));
  EXPECT_EQ(values[2], Json::String("s"));
  // The id's slash and space are percent-encoded, so the id stays one path segment.
  EXPECT_EQ(f.server.Requests("/api/").back().Path, "/api/shadowsocks/a%2Fb%20c/");

  auto tls = c.Nodes(kBg, sub("tls1", "h2"));
  ASSERT_TRUE(tls) << tls.error().Text();
  // The invalid 0xFF byte comes back as U+FFFD, bytes EF BF BD.
  EXPECT_EQ(tls->Values()[0].Text(), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(f.server.Requests("/api/").back().Path, "/api/tls/tls1/");

  auto empty = c.Nodes(kBg, sub("empty"));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
}

TEST(Nodes, FailsWithTheirMessages) {
  Scenario sc;
  sc.Nodes["obj"] = R"({"nodes": {}})";
  sc.Nodes["num"] = "42";
  sc.Nodes["bad"] = "[{]";
  // The body is 100 bytes over 8 MiB, plus its quotes and brackets, so the size limit refuses it
  // before any parsing.
  sc.Nodes["big"] = "[\"" + std::string((8 << 20) + 100, 'n') + "\"]";
  sc.Nodes["ctrl"] = "[\"" + std::string(5000, 'q') + "\x01\"]";
  Fixture f(sc);
  Client c = f.client();
  struct Case {
    model::Subscription s;
    std::string text;
  };
  const Case kCases[] = {
      {sub("obj"), "节点响应既不是数组也不含 nodes 字段"},
      {sub("num"), "节点响应既不是数组也不含 nodes 字段"},
      {sub("bad"), "解析节点响应失败: "},
      {sub("big"), "请求 api/shadowsocks/big/ 失败: 响应过大（超过 8 MiB）"},
      {sub("ctrl"),
       "解析节点响应失败: line 1, column 5003: 字符串里有未转义的控制字符"},
      {sub("missing"), "api/shadowsocks/missing/ 返回 HTTP 404"},
      {sub("t", "trojan"), "不支持的 plan.type: \"trojan\""},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.s.ServiceID);
    auto raw = c.Nodes(kBg, k.s);
    ASSERT_FALSE(raw);
    EXPECT_THAT(raw.error().Text(), StartsWith(k.text));
    EXPECT_LT(raw.error().Text().size(), 500u);  // no answer is echoed whole
  }
  // The unsupported "trojan" plan is refused before a request is made, so no path holds the /t/
  // segment.
  for (const auto& r : f.server.Requests("/api/")) EXPECT_THAT(r.Path, Not(HasSubstr("/t/")));
}

TEST(Bandwidth, ReadsTheCountersAndFallsBackToTheServiceID) {
  Scenario sc;
  // Read in key order, the expected values have service_id 9 as "9", "1_000" as 1000, the
  // twenty-digit download held at INT64_MAX, 5e3 as 0, "12" as 12 and rollover 0 as "0".
  sc.Bandwidth["full"] =
      R"({"service_id": 9, "upload": "1_000", "download": 99999999999999999999, "allowance": 5e3, "reset_days": "12", "rollover": 0})";
  sc.Bandwidth["bare"] = R"({"upload": 1, "download": 1e400})";
  sc.Bandwidth["blank"] = R"({"service_id": "", "download": -3})";
  sc.Bandwidth["list"] = "[]";
  sc.Bandwidth["junk"] = "nope";
  Fixture f(sc);
  Client c = f.client();

  auto full = c.Bandwidth(kBg, sub("full"));
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(*full, (model::Bandwidth{"9", 1000, INT64_MAX, 0, 12, "0"}));
  auto bare = c.Bandwidth(kBg, sub("bare"));
  ASSERT_TRUE(bare);
  // With no service_id, the subscription's own id stands in, and the out-of-range download gives
  // 0.
  EXPECT_EQ(*bare, (model::Bandwidth{"bare", 1, 0, 0, 0, ""}));
  auto blank = c.Bandwidth(kBg, sub("blank"));
  ASSERT_TRUE(blank);
  // A service_id present but empty stays empty rather than falling back, and a negative download
  // is kept.
  EXPECT_EQ(*blank, (model::Bandwidth{"", 0, -3, 0, 0, ""}));

  auto list = c.Bandwidth(kBg, sub("list"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(), "带宽响应不是对象");
  auto junk = c.Bandwidth(kBg, sub("junk"));
  ASSERT_FALSE(junk);
  // A body that is not JSON gets an error without the parse-failure prefix used elsewhere.
  EXPECT_THAT(junk.error().Text(), Not(HasSubstr("解析")));

  (void)c.Bandwidth(kBg, sub("x/y"));
  // Only the request path matters here: the slash in the id is percent-encoded as in Nodes.
  EXPECT_EQ(f.server.Requests("/api/").back().Path, "/api/bandwidth/x%2Fy/");
}

}  // namespace
}  // namespace tn::api
