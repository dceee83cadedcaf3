#include "auth/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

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

Client clientFor(const TestServer& server, std::string secret = "the-secret") {
  return Client{http::MakeCurlTransport(), server.BaseURL(), "cid-1",
                std::move(secret),        "1.0.3",          false};
}

TEST(Login, PostsTheSortedEscapedFormWithExactlyTheClientHeaders) {
  Scenario sc;
  sc.Accounts = {TestAccount{.Username = "a b+c&d@x.com",
                             .Password = "p@ss w/rd%中",
                             .ClientID = "cid-1",
                             .ClientSecret = "s/e=c"}};
  TestServer server(sc);
  Client c = clientFor(server, "s/e=c");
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
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_FALSE(reqs[0].HasHeader("Cookie"));
}

TEST(Login, BuildsTheTokenURLFromTheBaseURL) {
  struct Case {
    std::string suffix;  // appended to "http://127.0.0.1:PORT"
    bool subUser;
    std::string path;
  };
  const Case kCases[] = {
      {"/", false, "/oauth/token"},         {"", false, "/oauth/token"},
      {"//", false, "//oauth/token"},       {"/v1", false, "/v1/oauth/token"},
      {"/", true, "/oauth/sub-user/token"},
  };
  TestServer server;
  const std::string root = server.BaseURL().substr(0, server.BaseURL().size() - 1);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.suffix + (c.subUser ? " sub-user" : ""));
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
  EXPECT_FALSE(c.Login(base::Context::Background(), "sub@example.com", "pw"));
  c.SubUser = true;
  base::Result<Token> token = c.Login(base::Context::Background(), "sub@example.com", "pw");
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(server.Requests().back().Path, "/oauth/sub-user/token");
}

TEST(Login, RefusalsCarryStatusCodeMessageAndRedactedBody) {
  const std::string pw = "hunter2!";
  const std::string secret = "the-secret";
  // An HTML page whose 300-byte cut falls inside a three-byte character.
  const std::string html =
      "  <html>" + std::string(290, 'x') + "中文</html>" + std::string(1700, ' ');
  const std::string cut = "<html>" + std::string(290, 'x') + "\xE4\xB8";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string password;
    std::string text, code, message, storedBody;
  };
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
       pw, "HTTP 401：e：d", "e", "d", "{\"error\":\"e\",\"error_description\":\"d\",\"x\":\"\xff\"}"},
      {"empty body", 502, "", pw, "HTTP 502", "", "", ""},
      {"blank body", 502, " \n ", pw, "HTTP 502", "", "", " \n "},
      {"html page", 500, html, pw, "HTTP 500：" + cut, "", cut, html},
      {"200 malformed", 200, "{not json", pw, "HTTP 200：响应里没有 access_token", "",
       "响应里没有 access_token", "{not json"},
      {"200 empty token", 200, R"({"access_token":""})", pw, "HTTP 200：响应里没有 access_token",
       "", "响应里没有 access_token", R"({"access_token":""})"},
      {"password and secret echoed", 401,
       R"({"message":"wrong hunter2! for the-secret","echo":"hunter2!"})", pw,
       "HTTP 401：wrong <redacted> for <redacted>", "", "wrong <redacted> for <redacted>",
       R"({"message":"wrong <redacted> for <redacted>","echo":"<redacted>"})"},
      {"snippet echoes the password", 401, "denied: hunter2!", pw, "HTTP 401：denied: <redacted>",
       "", "denied: <redacted>", "denied: <redacted>"},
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
    const base::LoginRefusal* r = token.error().Find<base::LoginRefusal>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Code, c.code);
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(r->Body, c.storedBody);
  }
}

TEST(Login, APasswordCutByTheSnippetIsNotShownInPart) {
  const std::string pw = "PASSWORD-0123456789";
  const std::string body = std::string(290, 'a') + pw + std::string(50, 'b');
  Scenario sc;
  sc.Faults = {
      Fault{.Path = "/oauth/token", .Status = 500, .Body = body, .ContentType = "text/plain"}};
  TestServer server(sc);
  base::Result<Token> token = clientFor(server).Login(base::Context::Background(), "u", pw);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Text(), "HTTP 500：" + std::string(290, 'a') + "<redacted>");
  EXPECT_THAT(token.error().Text(), Not(HasSubstr("PASSWORD")));
  EXPECT_EQ(token.error().Find<base::LoginRefusal>()->Body,
            std::string(290, 'a') + "<redacted>" + std::string(50, 'b'));
}

TEST(Login, TransportFailureIsWrappedAndCarriesNoRefusal) {
  std::string url;
  {
    TestServer gone;
    url = gone.BaseURL();
  }
  Client c{http::MakeCurlTransport(), url, "", "", "1.0.3", false};
  base::Result<Token> token = c.Login(base::Context::Background(), "u", "p");
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Text(), StartsWith("登录请求失败: "));
  EXPECT_EQ(token.error().Find<base::LoginRefusal>(), nullptr);
}

TEST(Login, MalformedBaseURLIsReturnedUnwrapped) {
  Client c{http::MakeCurlTransport(), "http://[::1", "", "", "1.0.3", false};
  base::Result<Token> token = c.Login(base::Context::Background(), "u", "p");
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Text(), StartsWith("parse \"http://[::1/oauth/token\": "));
}

TEST(Login, RefusesARedirectToAnotherOrigin) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    TestServer server;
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

TEST(JoinURL, AddsOneSlashOnlyWhenTheBaseLacksIt) {
  EXPECT_EQ(JoinURL("https://h/api", "oauth/token"), "https://h/api/oauth/token");
  EXPECT_EQ(JoinURL("https://h/api/", "oauth/token"), "https://h/api/oauth/token");
  EXPECT_EQ(JoinURL("https://h//", "oauth/token"), "https://h//oauth/token");
}

TEST(RefusalText, JoinsThePresentPartsOrSaysLoginFailed) {
  EXPECT_EQ(RefusalText({}), "登录失败");
  EXPECT_EQ(RefusalText({.Status = 0, .Code = "c", .Message = "", .Body = ""}), "c");
  EXPECT_EQ(RefusalText({.Status = 426, .Code = "", .Message = "升级", .Body = "x"}),
            "HTTP 426：升级");
}

}  // namespace
}  // namespace tn::auth
