// The libcurl transport against the loopback test service.

#include "http/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "testserver.h"

namespace tn::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tn::testing::EnvOverride;
using tn::testing::Fault;
using tn::testing::Scenario;
using tn::testing::TestServer;
using tn::testing::TestServerOptions;
using Clock = std::chrono::steady_clock;

Request get(const std::string& url, std::string token = "") {
  Request r;
  r.URL = url;
  r.Headers = {{"Accept", "application/json"}};
  if (!token.empty()) r.Headers.emplace_back("Authorization", "Bearer " + token);
  return r;
}

Scenario withFault(Fault f) {
  Scenario sc;
  sc.Faults = {std::move(f)};
  return sc;
}

TEST(CurlTransport, AnyStatusIsAReplyAndConnectionsAreReused) {
  TestServer server(
      withFault(Fault{.Path = "/x", .Status = 418, .Body = "teapot", .ContentType = "text/plain"}));
  auto http = MakeCurlTransport();
  for (int i = 0; i < 3; ++i) {
    base::Result<Reply> r =
        http->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Status, 418);
    EXPECT_EQ(r->Body, "teapot");
    EXPECT_FALSE(r->Truncated);
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].RemotePort, reqs[0].RemotePort);
  EXPECT_EQ(reqs[2].RemotePort, reqs[0].RemotePort);
  EXPECT_FALSE(reqs[0].HasHeader("Cookie"));
}

TEST(CurlTransport, StopsReadingAtTheBodyLimit) {
  const std::string big(3 << 20, 'z');
  TestServer server(
      withFault(Fault{.Path = "/big", .Status = 200, .Body = big, .ContentType = "text/plain"}));
  auto http = MakeCurlTransport();
  for (std::size_t limit : {std::size_t{1000}, big.size(), big.size() + 1}) {
    SCOPED_TRACE(limit);
    Request r = get(server.BaseURL() + "big");
    r.MaxBody = limit;
    base::Result<Reply> reply = http->Send(r, base::Context::Background());
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(reply->Body.size(), std::min(limit, big.size()));
    EXPECT_EQ(reply->Truncated, limit < big.size());
  }
}

TEST(CurlTransport, RefusedConnectionIsAnErrorThatIsNoCancellation) {
  std::string url;
  {
    TestServer gone;
    url = gone.BaseURL();
  }
  base::Result<Reply> r =
      MakeCurlTransport()->Send(get(url + "x"), base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), StartsWith("GET \"" + url + "x\": "));
  EXPECT_EQ(r.error().Find<base::Cancelled>(), nullptr);
}

TEST(CurlTransport, ABodyCutOffAfterTheHeadIsReportedWithWhatArrived) {
  TestServer server(withFault(
      Fault{.Path = "/cut", .Status = 200, .Body = std::string(100000, 'a'), .ResetAfter = 1000}));
  base::Result<Reply> r =
      MakeCurlTransport()->Send(get(server.BaseURL() + "cut"), base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  ASSERT_TRUE(r->BodyError.has_value());
  EXPECT_LE(r->Body.size(), 1000u);
}

TEST(CurlTransport, CancellationEndsAWaitingRequestPromptly) {
  TestServer server(withFault(Fault{.Path = "/slow", .Delay = std::chrono::seconds(10)}));
  auto http = MakeCurlTransport();
  std::stop_source stop;
  base::Context ctx{stop.get_token(), std::nullopt};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = Clock::now();
  base::Result<Reply> r = http->Send(get(server.BaseURL() + "slow"), ctx);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r);
  const base::Cancelled* c = r.error().Find<base::Cancelled>();
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->DeadlineExceeded);
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(CurlTransport, TimeLimitsEndASlowAnswer) {
  TestServer server(withFault(Fault{.Path = "/slow", .Delay = std::chrono::seconds(3)}));
  struct Case {
    const char* name;
    std::chrono::milliseconds transportLimit;
    std::optional<std::chrono::milliseconds> deadline;
  };
  const Case kCases[] = {
      {"transport limit", std::chrono::milliseconds(500), std::nullopt},
      {"context deadline", std::chrono::milliseconds(0), std::chrono::milliseconds(500)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto http = MakeCurlTransport({.Timeout = c.transportLimit, .MaxRedirects = 10});
    base::Context ctx;
    if (c.deadline) ctx.Deadline = Clock::now() + *c.deadline;
    const auto start = Clock::now();
    base::Result<Reply> r = http->Send(get(server.BaseURL() + "slow"), ctx);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    const base::Cancelled* cancelled = r.error().Find<base::Cancelled>();
    ASSERT_NE(cancelled, nullptr) << r.error().Text();
    EXPECT_TRUE(cancelled->DeadlineExceeded);
    EXPECT_LT(took, std::chrono::milliseconds(2500));
  }
}

TEST(CurlTransport, ManyTasksShareOneTransport) {
  Scenario sc = withFault(
      Fault{.Path = "/p", .Status = 200, .Body = "ok", .Delay = std::chrono::milliseconds(20)});
  TestServer server(sc);
  auto http = MakeCurlTransport();
  std::vector<std::jthread> tasks;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        base::Result<Reply> r =
            http->Send(get(server.BaseURL() + "p"), base::Context::Background());
        if (r && r->Status == 200 && r->Body == "ok") ++good;
      }
    });
  }
  tasks.clear();
  EXPECT_EQ(good.load(), 80);
}

TEST(CurlTransport, VerifiesCertificatesAgainstSSLCertFile) {
  TestServer server(withFault(Fault{.Path = "/x", .Status = 200, .Body = "secure"}),
                    TestServerOptions{.TLS = true});
  {
    EnvOverride ca("SSL_CERT_FILE", tn::testing::TestCA().CAFile);
    base::Result<Reply> r =
        MakeCurlTransport()->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Body, "secure");
  }
  {
    EnvOverride ca("SSL_CERT_FILE", std::nullopt);
    EnvOverride dir("SSL_CERT_DIR", std::nullopt);
    base::Result<Reply> r =
        MakeCurlTransport()->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), HasSubstr("certificate"));
  }
}

TEST(CurlTransport, NeverFollowsARedirectFromHttpsToHttp) {
  TestServer plain(withFault(Fault{.Path = "*", .Status = 200, .Body = "plain"}));
  TestServer secure(
      withFault(Fault{.Path = "/go", .Status = 302, .Location = plain.BaseURL() + "landing"}),
      TestServerOptions{.TLS = true});
  EnvOverride ca("SSL_CERT_FILE", tn::testing::TestCA().CAFile);
  base::Result<Reply> r =
      MakeCurlTransport()->Send(get(secure.BaseURL() + "go", "tok"), base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("https"));
  EXPECT_TRUE(plain.Requests().empty());
}

TEST(CurlTransport, AuthorizationStaysWithItsHost) {
  TestServer server;
  server.Update([&](Scenario& sc) {
    sc.Faults = {
        Fault{.Path = "/same", .Status = 302, .Location = server.BaseURL() + "end"},
        Fault{.Path = "/other", .Status = 302, .Location = server.LocalhostURL() + "end"},
        Fault{.Path = "/end", .Status = 200, .Body = "end"},
    };
  });
  auto http = MakeCurlTransport();
  for (const char* start : {"same", "other"}) {
    base::Result<Reply> r =
        http->Send(get(server.BaseURL() + start, "tok-secret"), base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Body, "end");
  }
  auto ends = server.Requests("/end");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].Header("Authorization"), "Bearer tok-secret");
  EXPECT_THAT(ends[1].Host, StartsWith("localhost:"));
  EXPECT_FALSE(ends[1].HasHeader("Authorization"));
}

TEST(CurlTransport, GivesUpAfterTenRedirects) {
  TestServer server;
  server.Update([&](Scenario& sc) {
    sc.Faults = {Fault{.Path = "/loop", .Status = 302, .Location = server.BaseURL() + "loop"}};
  });
  base::Result<Reply> r =
      MakeCurlTransport()->Send(get(server.BaseURL() + "loop"), base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("重定向超过 10 次"));
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST(CheckURL, RejectsWhatCannotBeParsed) {
  EXPECT_TRUE(CheckURL("https://api.example.com/api/service"));
  base::Status bad = CheckURL("http://[::1/x");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), StartsWith("parse \"http://[::1/x\": "));
}

}  // namespace
}  // namespace tn::http
