/*
 * Exercises auth::Client::Login against a local TestServer, which records every request and
 * answers according to a Scenario of accounts and injected Faults. The tests check the exact form
 * and headers of the token request, how the token path is joined to the base URL, and which
 * endpoint sub-users use. They also check how each kind of refusal becomes a base::LoginRefusal
 * whose text and stored body have secrets redacted. Cancellation, transport failure, a malformed
 * URL and cross-origin redirects each yield an error without a refusal. Each test builds its own
 * server, and clientFor points a client at it.
 */
#include "auth/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>

#include "base/json.h"
#include "http/transport.h"
#include "testserver.h"

namespace tn::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tn::testing::Fault;
using tn::testing::Scenario;
using tn::testing::TestAccount;
using tn::testing::TestServer;

// "cid-1" matches the ClientID of the scenario accounts. The default secret "the-secret" is what
// the refusal cases expect to see redacted.
Client clientFor(const TestServer& server, std::string secret = "the-secret") {
  return Client{http::MakeTransport(), server.BaseURL(), "cid-1",
                std::move(secret),         "1.0.3",          false};
}

// The account's name and password contain form-special characters and non-ASCII text, so the
// expected body shows the encoding. Fields are sorted by key, a space becomes "+", and "@", "/",
// "=", "%", "&", "+" and UTF-8 bytes are percent-encoded.
TEST(Login, PostsTheSortedEscapedFormWithExactlyTheClientHeaders) {
  Scenario sc;
  sc.Accounts = {TestAccount{.Username = "a b+c&d@x.com",
                             .Password = "p@ss w/rd%中",
                             .ClientID = "cid-1",
                             .ClientSecret = "s/e=c"}};
  TestServer server(sc);
  Client c = clientFor(server, "s/e=c");
  // The version is changed after construction, and the X-Client-Version check shows the field is
  // read when the request is sent.
  c.ClientVersion = "9.9.9";

  base::Result<Token> token = c.Login(base::Context::Background(), "a b+c&d@x.com", "p@ss w/rd%中");
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->AccessToken, "tok-1");
  EXPECT_EQ(token->RefreshToken, "refresh-tok-1");
  EXPECT_EQ(token->TokenType, "Bearer");
  EXPECT_EQ(token->ExpiresIn, 86400);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Path, "/oauth/token");
  EXPECT_EQ(reqs[0].Body,
            "client_id=cid-1&client_secret=s%2Fe%3Dc&grant_type=password"
            "&password=p%40ss+w%2Frd%25%E4%B8%AD&username=a+b%2Bc%26d%40x.com");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("X-Client-Version"), "9.9.9");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "tnexport/0.1");
  // The token request carries credentials only in the form, never as an Authorization or Cookie
  // header.
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_FALSE(reqs[0].HasHeader("Cookie"));
}

TEST(Login, BuildsTheTokenURLFromTheBaseURL) {
  struct Case {
    std::string suffix;  // appended to "http://127.0.0.1:PORT"
    bool subUser;
    std::string path;
  };
  // The base is joined with one slash only when it lacks one and is never collapsed. So "//" keeps
  // both slashes, and "/v1" gains one before "oauth".
  const Case kCases[] = {
      {"/", false, "/oauth/token"},         {"", false, "/oauth/token"},
      {"//", false, "//oauth/token"},       {"/v1", false, "/v1/oauth/token"},
      {"/", true, "/oauth/sub-user/token"},
  };
  TestServer server;
  const std::string root = server.BaseURL().substr(0, server.BaseURL().size() - 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.suffix + (c.subUser ? " sub-user" : ""));
    // Clearing the record makes Requests() hold only this case's single request.
    server.ClearRecord();
    Client client = clientFor(server);
    client.BaseURL = root + c.suffix;
    client.SubUser = c.subUser;
    (void)client.Login(base::Context::Background(), "u", "p");
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Path, c.path);
  }
}

TEST(Login, SubUserAccountLogsInThroughTheSubUserEndpoint) {
  Scenario sc;
  sc.Accounts = {TestAccount{.Username = "sub@example.com", .Password = "pw", .SubUser = true}};
  TestServer server(sc);
  Client c = clientFor(server);
  // A sub-user account is refused at the ordinary endpoint, so the same credentials succeed only
  // once SubUser is set.
  EXPECT_FALSE(c.Login(base::Context::Background(), "sub@example.com", "pw"));
  c.SubUser = true;
  base::Result<Token> token = c.Login(base::Context::Background(), "sub@example.com", "pw");
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(server.Requests().back().Path, "/oauth/sub-user/token");
}

TEST(Login, RefusalsCarryStatusCodeMessageAndRedactedBody) {
  const std::string pw = "hunter2!";
  const std::string secret = "the-secret";
  // An HTML page whose first 200 characters end with two three-byte ones.
  const std::string html =
      "  <html>" + std::string(190, 'x') + "中文</html>" + std::string(1700, ' ');
  // Two leading blanks, six tag characters, 190 x's and 中文 make 2 + 6 + 190 + 2 = 200 characters,
  // so the 200-character cut lands right after 文 without splitting its bytes. Trimming the blanks
  // leaves these 198 characters.
  const std::string cut = "<html>" + std::string(190, 'x') + "中文";
  // More than the 2 MiB the token endpoint may send.
  const std::string huge =
      R"({"access_token":"tok-1","pad":")" + std::string(std::size_t{2} << 20, 'x') + R"("})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string password;
    std::string text, code, message, storedBody;
  };
  // The text is "HTTP status", then the code, then the message, each joined with a full-width
  // colon and left out when absent. "message" wins over "error_description", and keys match in any
  // case. A non-JSON body becomes the message, trimmed and cut to 200 characters. The stored body
  // stays whole up to 2 MiB, which is 2 << 20 = 2097152 bytes. A 200 answer that does not parse or
  // lacks a token is still a refusal. The truncated body is 25 characters long, so its end is
  // reported at column 26.
  const Case kCases[] = {
      {"code and description", 401, R"({"error":"invalid_grant","error_description":"bad"})", pw,
       "HTTP 401：invalid_grant：bad", "invalid_grant", "bad",
       R"({"error":"invalid_grant","error_description":"bad"})"},
      {"message wins", 400, R"({"message":"m1","error_description":"d1"})", pw, "HTTP 400：m1", "",
       "m1", R"({"message":"m1","error_description":"d1"})"},
      {"keys in any case", 403, R"({"ERROR":"E","Message":"M"})", pw, "HTTP 403：E：M", "E", "M",
       R"({"ERROR":"E","Message":"M"})"},
      {"only a message", 400, R"({"message":"m2"})", pw, "HTTP 400：m2", "", "m2",
       R"({"message":"m2"})"},
      {"a bad byte elsewhere", 401, "{\"error\":\"e\",\"error_description\":\"d\",\"x\":\"\xff\"}",
       pw, "HTTP 401：e：d", "e", "d",
       "{\"error\":\"e\",\"error_description\":\"d\",\"x\":\"\xff\"}"},
      {"empty body", 502, "", pw, "HTTP 502", "", "", ""},
      {"blank body", 502, " \n ", pw, "HTTP 502", "", "", " \n "},
      {"html page", 500, html, pw, "HTTP 500：" + cut, "", cut, html},
      {"200 malformed", 200, "{not json", pw,
       "HTTP 200：解析响应失败: line 1, column 2: 意外的字符 'n'", "",
       "解析响应失败: line 1, column 2: 意外的字符 'n'",
       "{not json"},
      {"200 cut short, the password in the last token", 200, R"({"access_token":"hunter2!)", pw,
       "HTTP 200：解析响应失败: line 1, column 26: JSON 意外结束", "",
       "解析响应失败: line 1, column 26: JSON 意外结束",
       R"({"access_token":"<redacted>)"},
      {"200 over 2 MiB", 200, huge, pw, "HTTP 200：响应过大（超过 2 MiB）", "",
       "响应过大（超过 2 MiB）", huge.substr(0, std::size_t{2} << 20)},
      {"401 over 2 MiB", 401, huge, pw, "HTTP 401：响应过大（超过 2 MiB）", "",
       "响应过大（超过 2 MiB）", huge.substr(0, std::size_t{2} << 20)},
      {"200 empty token", 200, R"({"access_token":""})", pw, "HTTP 200：响应里没有 access_token",
       "", "响应里没有 access_token", R"({"access_token":""})"},
      {"password and secret echoed", 401,
       R"({"message":"wrong hunter2! for the-secret","echo":"hunter2!"})", pw,
       "HTTP 401：wrong <redacted> for <redacted>", "", "wrong <redacted> for <redacted>",
       R"({"message":"wrong <redacted> for <redacted>","echo":"<redacted>"})"},
      {"snippet echoes the password", 401, "denied: hunter2!", pw, "HTTP 401：denied: <redacted>",
       "", "denied: <redacted>", "denied: <redacted>"},
      {"the form echoed, percent-encoded", 400,
       "bad form: client_secret=the-secret&grant_type=password&password=hunter2%21&username=u", pw,
       "HTTP 400：bad form: "
       "client_secret=<redacted>&grant_type=password&password=<redacted>&username=u",
       "", "bad form: client_secret=<redacted>&grant_type=password&password=<redacted>&username=u",
       "bad form: client_secret=<redacted>&grant_type=password&password=<redacted>&username=u"},
      {"JSON-escaped and base64 echoes", 401,
       R"({"error":"hunter2\u0021","message":"Basic dXNlckBleGFtcGxlLmNvbTpodW50ZXIyIQ=="})", pw,
       "HTTP 401：<redacted>：Basic <redacted>", "<redacted>", "Basic <redacted>",
       R"({"error":"<redacted>","message":"Basic <redacted>"})"},
      {"a long message is cut", 400, R"({"message":")" + std::string(300, 'm') + R"("})", pw,
       "HTTP 400：" + std::string(200, 'm'), "", std::string(200, 'm'),
       R"({"message":")" + std::string(300, 'm') + R"("})"},
      {"empty password replaces nothing", 401, "denied: hunter2!", "", "HTTP 401：denied: hunter2!",
       "", "denied: hunter2!", "denied: hunter2!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scenario sc;
    sc.Faults = {Fault{.Path = "/oauth/token", .Status = c.status, .Body = c.body}};
    TestServer server(sc);
    base::Result<Token> token =
        clientFor(server, secret).Login(base::Context::Background(), "u", c.password);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Text(), c.text);
    // The refusal is found inside the error by type, and its fields hold the redacted parts.
    const base::LoginRefusal* r = token.error().Find<base::LoginRefusal>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Code, c.code);
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(r->Body, c.storedBody);
  }
}

// The 19-character password starts at character 190, so a 200-character snippet would end with its
// first ten characters. That partial password is replaced by <redacted> as well, while the stored
// body, which is not cut, redacts the whole password.
TEST(Login, APasswordCutByTheSnippetIsNotShownInPart) {
  const std::string pw = "PASSWORD-0123456789";
  const std::string body = std::string(190, 'a') + pw + std::string(50, 'b');
  Scenario sc;
  sc.Faults = {
      Fault{.Path = "/oauth/token", .Status = 500, .Body = body, .ContentType = "text/plain"}};
  TestServer server(sc);
  base::Result<Token> token = clientFor(server).Login(base::Context::Background(), "u", pw);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Text(), "HTTP 500：" + std::string(190, 'a') + "<redacted>");
  EXPECT_THAT(token.error().Text(), Not(HasSubstr("PASSWORD")));
  EXPECT_EQ(token.error().Find<base::LoginRefusal>()->Body,
            std::string(190, 'a') + "<redacted>" + std::string(50, 'b'));
}

TEST(Login, RefusesATokenABearerHeaderCannotCarry) {
  for (const std::string& token :
       {std::string("tok-1\r\nX-Injected: yes"), std::string("tok 1"), std::string("tok=1"),
        std::string("tök"), std::string("tok\"1"), std::string("tok\0", 4)}) {
    SCOPED_TRACE(token);
    std::string body = R"({"access_token":)";
    // AppendJsonString escapes the token, so the body stays valid JSON and only the token check
    // can refuse it.
    base::AppendJsonString(body, token);
    body += "}";
    Scenario sc;
    sc.Faults = {Fault{.Path = "/oauth/token", .Status = 200, .Body = body}};
    TestServer server(sc);
    base::Result<Token> t = clientFor(server).Login(base::Context::Background(), "u", "p");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), "HTTP 200：access_token 含有令牌不允许的字符");
    const base::LoginRefusal* r = t.error().Find<base::LoginRefusal>();
    ASSERT_NE(r, nullptr);
    // Unusable or not, a token is a secret: the body kept for the log goes without it.
    EXPECT_EQ(r->Body, R"({"access_token":"<redacted>"})");
  }
}

// 1e400 overflows a double. Each such member falls back to 0 while the rest of the answer,
// including the token, is kept.
TEST(Login, AnOutOfRangeNumberCostsOnlyItsMember) {
  Scenario sc;
  sc.Faults = {Fault{.Path = "/oauth/token",
                     .Status = 200,
                     .Body = R"({"expires_in":1e400,"expire_days":1e400,"access_token":"tok-9"})"}};
  TestServer server(sc);
  base::Result<Token> t = clientFor(server).Login(base::Context::Background(), "u", "p");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->AccessToken, "tok-9");
  EXPECT_EQ(t->ExpiresIn, 0);
}

TEST(Login, CancellingEndsASlowLoginPromptly) {
  Scenario sc;
  // The answer is held back 10 s, far longer than the cancellation takes.
  sc.Faults = {Fault{.Path = "/oauth/token", .Delay = std::chrono::seconds(10)}};
  TestServer server(sc);
  std::stop_source stop;
  // The second member is left empty, so only the stop token can end the call, and the Cancelled
  // detail reports no exceeded deadline.
  base::Context ctx{stop.get_token(), std::nullopt};
  // A jthread joins when it goes out of scope, so the canceller has finished before the test ends.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  base::Result<Token> t = clientFor(server).Login(ctx, "user@example.com", "secret-pass");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(t);
  EXPECT_THAT(t.error().Text(), StartsWith("登录请求失败: "));
  const base::Cancelled* c = t.error().Find<base::Cancelled>();
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->DeadlineExceeded);
  EXPECT_EQ(t.error().Find<base::LoginRefusal>(), nullptr);
  // 0.2 s until the stop, about 0.1 s after it; far from the 10 s answer.
  EXPECT_LT(took, std::chrono::seconds(2));
}

// The server is destroyed at the end of the inner block, so its URL points at a port that no
// longer answers. The failure is wrapped with the login-request prefix and carries no refusal.
TEST(Login, TransportFailureIsWrappedAndCarriesNoRefusal) {
  std::string url;
  {
    TestServer gone;
    url = gone.BaseURL();
  }
  Client c{http::MakeTransport(), url, "", "", "1.0.3", false};
  base::Result<Token> token = c.Login(base::Context::Background(), "u", "p");
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Text(), StartsWith("登录请求失败: "));
  EXPECT_EQ(token.error().Find<base::LoginRefusal>(), nullptr);
}

TEST(Login, MalformedBaseURLIsReturnedUnwrapped) {
  // The unclosed IPv6 bracket fails when the joined token URL is parsed. That parse error comes
  // back as is, without the login-request prefix.
  Client c{http::MakeTransport(), "http://[::1", "", "", "1.0.3", false};
  base::Result<Token> token = c.Login(base::Context::Background(), "u", "p");
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Text(), StartsWith("parse \"http://[::1/oauth/token\": "));
}

TEST(Login, RefusesARedirectToAnotherOrigin) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    TestServer server;
    // The fault is installed after construction because its Location needs the server's own URL.
    // Times = 1 limits it to one answer.
    server.Update([&](Scenario& sc) {
      sc.Faults = {Fault{.Path = "/oauth/token",
                         .Times = 1,
                         .Status = status,
                         .Location = server.LocalhostURL() + "oauth/token"}};
    });
    base::Result<Token> token =
        clientFor(server).Login(base::Context::Background(), "user@example.com", "secret-pass");
    ASSERT_FALSE(token);
    const std::string port = std::to_string(server.Port());
    EXPECT_THAT(token.error().Text(), StartsWith("登录请求失败: "));
    EXPECT_THAT(token.error().Text(), HasSubstr("拒绝从 http://127.0.0.1:" + port +
                                                " 重定向到另一个源 http://localhost:" + port));
    EXPECT_EQ(token.error().Find<base::LoginRefusal>(), nullptr);
    for (const auto& r : server.Requests()) EXPECT_THAT(r.Host, Not(StartsWith("localhost")));
  }
}

// A trailing slash on the base is neither added twice nor collapsed.
TEST(JoinURL, AddsOneSlashOnlyWhenTheBaseLacksIt) {
  EXPECT_EQ(JoinURL("https://h/api", "oauth/token"), "https://h/api/oauth/token");
  EXPECT_EQ(JoinURL("https://h/api/", "oauth/token"), "https://h/api/oauth/token");
  EXPECT_EQ(JoinURL("https://h//", "oauth/token"), "https://h//oauth/token");
}

TEST(RefusalText, JoinsThePresentPartsOrSaysLoginFailed) {
  // With no part present the fallback text is used. Status 0 drops the HTTP part, and the body is
  // never part of the text.
  EXPECT_EQ(RefusalText({}), "登录失败");
  EXPECT_EQ(RefusalText({.Status = 0, .Code = "c", .Message = "", .Body = ""}), "c");
  EXPECT_EQ(RefusalText({.Status = 426, .Code = "", .Message = "升级", .Body = "x"}),
            "HTTP 426：升级");
}

}  // namespace
}  // namespace tn::auth
