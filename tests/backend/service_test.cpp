// The Service: login, forwarding, and re-login under concurrency.

#include "backend/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "testserver.h"

namespace tn::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tn::testing::EnvOverride;
using tn::testing::Fault;
using tn::testing::Scenario;
using tn::testing::TestServer;

const base::Context kBg = base::Context::Background();

// The TN_ variables would override the credentials given here.
struct CleanEnv {
  // Each EnvOverride with nullopt unsets one TN_ variable for the lifetime of env, so only the
  // credentials given below apply.
  EnvOverride u{"TN_USERNAME", std::nullopt}, p{"TN_PASSWORD", std::nullopt},
      id{"TN_CLIENT_ID", std::nullopt}, sec{"TN_CLIENT_SECRET", std::nullopt},
      ver{"TN_CLIENT_VERSION", std::nullopt};
};

// No transport is passed, so the Service talks HTTP to the TestServer. On failure EXPECT_TRUE
// records it and nullptr is returned.
std::shared_ptr<Service> makeService(const TestServer& server, bool subUser = false,
                                     std::int64_t timeoutSeconds = 30,
                                     std::string password = "secret-pass") {
  CleanEnv env;
  config::Settings s;
  s.BaseURL = server.BaseURL();
  s.SubUser = subUser;
  s.TimeoutSeconds = timeoutSeconds;
  config::Credentials c;
  c.Username = "user@example.com";
  c.Password = std::move(password);
  c.ClientVersion = "1.0.3";
  auto svc = Service::New(s, c);
  EXPECT_TRUE(svc);
  return svc ? *svc : nullptr;
}

model::Subscription ssSub() {
  model::Subscription s;
  s.ServiceID = "svc-ss";
  s.PlanType = "shadowsocks";
  return s;
}

// Before Login, every call fails with "尚未登录", and the server sees no request at all.
TEST(Service, EveryOperationBeforeLoginSaysNotLoggedIn) {
  TestServer server(tn::testing::SmallScenario());
  auto svc = makeService(server);
  ASSERT_TRUE(svc);
  auto subs = svc->Subscriptions(kBg);
  auto nodes = svc->Nodes(kBg, ssSub());
  auto bw = svc->Bandwidth(kBg, ssSub());
  ASSERT_FALSE(subs);
  ASSERT_FALSE(nodes);
  ASSERT_FALSE(bw);
  EXPECT_EQ(subs.error().Text(), "尚未登录");
  EXPECT_EQ(nodes.error().Text(), "尚未登录");
  EXPECT_EQ(bw.error().Text(), "尚未登录");
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Service, ARefusedLoginPassesThroughAndLeavesItLoggedOut) {
  TestServer server(tn::testing::SmallScenario());
  auto svc = makeService(server, false, 30, "wrong");
  base::Status st = svc->Login(kBg);
  ASSERT_FALSE(st);
  const base::LoginRefusal* r = st.error().Find<base::LoginRefusal>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Status, 401);
  // The text joins the HTTP status with the server's error code and description.
  EXPECT_EQ(st.error().Text(), "HTTP 401：invalid_grant：The user credentials were incorrect.");
  // A refused login leaves the Service as logged out as before.
  EXPECT_EQ(svc->Nodes(kBg, ssSub()).error().Text(), "尚未登录");
}

TEST(Service, LogsInAndForwardsToTheAPI) {
  TestServer server(tn::testing::SmallScenario());
  auto svc = makeService(server);
  ASSERT_TRUE(svc->Login(kBg));
  auto subs = svc->Subscriptions(kBg);
  ASSERT_TRUE(subs) << subs.error().Text();
  ASSERT_EQ(subs->size(), 2u);
  auto nodes = svc->Nodes(kBg, (*subs)[1]);
  ASSERT_TRUE(nodes) << nodes.error().Text();
  EXPECT_EQ(nodes->size(), 2u);
  auto bw = svc->Bandwidth(kBg, (*subs)[0]);
  ASSERT_TRUE(bw) << bw.error().Text();
  EXPECT_EQ(bw->ServiceID, "svc-ss");
  // One login, and every API request then carries its token, tok-1, as a Bearer header.
  EXPECT_EQ(server.Requests("/oauth/token").size(), 1u);
  for (const auto& r : server.Requests("/api/"))
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
}

TEST(Service, SubUserLogsInThroughTheSubUserEndpoint) {
  Scenario sc = tn::testing::SmallScenario();
  sc.Accounts[0].SubUser = true;
  TestServer server(sc);
  auto svc = makeService(server, true);
  ASSERT_TRUE(svc->Login(kBg));
  // The last OAuth request shows the sub-user endpoint was used.
  EXPECT_EQ(server.Requests("/oauth/").back().Path, "/oauth/sub-user/token");
}

TEST(Service, AnExpiredTokenIsRenewedOnceAndASecond401IsAnAPIError) {
  Scenario sc = tn::testing::SmallScenario();
  // Each token works for one request, so the second Nodes call gets a 401 and must log in again.
  sc.TokenUses = 1;
  TestServer server(sc);
  auto svc = makeService(server);
  ASSERT_TRUE(svc->Login(kBg));
  ASSERT_TRUE(svc->Nodes(kBg, ssSub()));  // tok-1, its only use
  ASSERT_TRUE(svc->Nodes(kBg, ssSub()));  // 401, re-login, tok-2
  EXPECT_EQ(server.Logins(), 2);

  server.Update([](Scenario& s) {
    // Two 401s in a row: the first makes the Service log in again (the third login), and the
    // second is returned as an HTTP 401 error. So one call logs in again at most once.
    s.Faults = {Fault{.Path = "/api/shadowsocks/*", .Times = 2, .Status = 401}};
  });
  auto nodes = svc->Nodes(kBg, ssSub());
  ASSERT_FALSE(nodes);
  const base::HttpStatus* st = nodes.error().Find<base::HttpStatus>();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Status, 401);
  EXPECT_EQ(server.Logins(), 3);
}

TEST(Service, TasksRefusedTogetherAllSucceedAfterOneRelogin) {
  Scenario sc = tn::testing::SmallScenario();
  sc.NodeDelay = std::chrono::milliseconds(30);
  sc.Latency = std::chrono::milliseconds(20);
  TestServer server(sc);
  auto svc = makeService(server);
  ASSERT_TRUE(svc->Login(kBg));
  // Expiring every token makes all eight concurrent requests get 401. The delays keep them
  // overlapping, and the test expects them to share a single new login.
  server.ExpireTokens();

  std::atomic<int> good{0};
  {
    // The jthreads join as this block closes, so good is read only after all eight tasks end.
    std::vector<std::jthread> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.emplace_back([&] {
        if (svc->Nodes(kBg, ssSub())) ++good;
      });
    }
  }
  EXPECT_EQ(good.load(), 8);
  EXPECT_EQ(server.Logins(), 2);
}

TEST(Service, TheTimeLimitEndsASlowAnswer) {
  Scenario sc = tn::testing::SmallScenario();
  // The listing takes 2 s against a 1 s limit, so the request must end with a deadline error well
  // before the answer would arrive.
  sc.Faults = {Fault{.Path = "/api/service", .Delay = std::chrono::seconds(2)}};
  TestServer server(sc);
  auto svc = makeService(server, false, 1);
  ASSERT_TRUE(svc->Login(kBg));
  const auto start = std::chrono::steady_clock::now();
  auto subs = svc->Subscriptions(kBg);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(subs);
  EXPECT_THAT(subs.error().Text(), StartsWith("请求 api/service 失败: "));
  const base::Cancelled* c = subs.error().Find<base::Cancelled>();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->DeadlineExceeded);
  EXPECT_LT(took, std::chrono::milliseconds(1900));
}

TEST(Service, AHugeTimeLimitStillWorks) {
  TestServer server(tn::testing::SmallScenario());
  // The largest int64 timeout must still allow normal requests to go through.
  auto svc = makeService(server, false, std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(svc->Login(kBg));
  EXPECT_TRUE(svc->Subscriptions(kBg));
}

TEST(Service, TakesTheCredentialsAsGivenWithTheClientDefaults) {
  TestServer server(tn::testing::SmallScenario());
  // Start-up applies the environment; the Service never reads it.
  EnvOverride pw("TN_PASSWORD", "from-the-environment");
  config::Settings s;
  s.BaseURL = server.BaseURL();
  s.TimeoutSeconds = 30;
  config::Credentials c;
  c.Username = "user@example.com";
  c.Password = "secret-pass";
  // A blank client version is replaced by the default, which is then sent in the X-Client-Version
  // header.
  c.ClientVersion = " ";
  auto svc = Service::New(s, c);
  ASSERT_TRUE(svc);
  EXPECT_EQ((*svc)->Creds().Password, "secret-pass");
  EXPECT_EQ((*svc)->Creds().ClientVersion, config::kDefaultClientVersion);
  ASSERT_TRUE((*svc)->Login(kBg));
  EXPECT_EQ(server.Requests("/oauth/").back().Header("X-Client-Version"),
            config::kDefaultClientVersion);
}

}  // namespace
}  // namespace tn::backend
