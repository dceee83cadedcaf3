// The fetch road both front ends take: events, failure stages, cancellation, repeated ids.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "backend/service.h"
#include "testserver.h"

namespace tn::backend {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tn::testing::Fault;
using tn::testing::Scenario;
using tn::testing::TestServer;
using Clock = std::chrono::steady_clock;

// Points the settings at the running TestServer, with four workers and a generous 30 s limit.
config::Settings settingsFor(const TestServer& server) {
  config::Settings s;
  s.BaseURL = server.BaseURL();
  s.SSRMode = "ss";
  s.Concurrency = 4;
  s.TimeoutSeconds = 30;
  return s;
}

// Credentials the test scenario accepts; tests swap the password to get a refusal.
config::Credentials account() {
  config::Credentials c;
  c.Username = "user@example.com";
  c.Password = "secret-pass";
  c.ClientID = "client";
  c.ClientSecret = "client-secret";
  c.ClientVersion = "1.0.3";
  return c;
}

// Records every event as one short line.
struct Recorder {
  // The progress callback can be called from several fetch workers at once, so lines is guarded by
  // mu.
  std::mutex mu;
  std::vector<std::string> lines;
  // The returned callback captures this, so the Recorder must outlive the fetch it watches.
  FetchProgress Progress() {
    return [this](const FetchEvent& e) {
      std::lock_guard lock(mu);
      switch (e.What) {
        case FetchEvent::Kind::LoggingIn: lines.push_back("login"); break;
        case FetchEvent::Kind::LoggedIn: lines.push_back("in"); break;
        case FetchEvent::Kind::Listed: lines.push_back("listed " + std::to_string(e.Count)); break;
        case FetchEvent::Kind::ServiceDone:
          // Each service's completion line is "finished/count id", followed by its node count or
          // "failed".
          lines.push_back(std::to_string(e.Finished) + "/" + std::to_string(e.Count) + " " +
                          e.ServiceID + (e.Err ? " failed" : " " + std::to_string(e.Nodes)));
          break;
        case FetchEvent::Kind::Done: lines.push_back("done"); break;
      }
    };
  }
};

TEST(FetchRoad, ReportsEachStepAndGathersTheResult) {
  TestServer server(tn::testing::SmallScenario());
  Recorder rec;
  // One node list at a time, so the finishing order is the list order.
  config::Settings s = settingsFor(server);
  s.Concurrency = 1;
  base::Result<FetchResult> r = LoginAndFetch(base::Context::Background(), s, account(), rec.Progress());
  ASSERT_TRUE(r) << r.error().Text();
  // The small scenario lists two services with two nodes each, which gives "listed 2" and four
  // nodes in total.
  EXPECT_THAT(rec.lines, ElementsAre("login", "in", "listed 2", "1/2 svc-ss 2", "2/2 svc-tls 2", "done"));
  EXPECT_EQ(r->Nodes.size(), 4u);
  ASSERT_EQ(r->Bandwidth.size(), 2u);
  EXPECT_EQ(r->Bandwidth[0].ServiceID, "svc-ss");
  EXPECT_EQ(r->Bandwidth[1].ServiceID, "svc-tls");
}

TEST(FetchRoad, FailuresCarryTheirStage) {
  struct Case {
    const char* name;
    std::string password;
    Fault fault;
    base::FetchStage stage;
    int refusal;  // the login's HTTP status when refused, else 0
  };
  const std::vector<Case> cases = {
      {"wrong password", "wrong", {}, base::FetchStage::Login, 401},
      {"listing fails", "secret-pass", Fault{.Path = "/api/service", .Status = 500},
       base::FetchStage::Fetch, 0},
  };
  for (const Case& c : cases) {
    Scenario sc = tn::testing::SmallScenario();
    // A case with an empty fault path needs no fault: the wrong password alone causes the failure.
    if (!c.fault.Path.empty()) sc.Faults.push_back(c.fault);
    TestServer server(sc);
    config::Credentials creds = account();
    creds.Password = c.password;
    base::Result<FetchResult> r = LoginAndFetch(base::Context::Background(), settingsFor(server), creds);
    ASSERT_FALSE(r) << c.name;
    // Whichever step failed, the error carries its stage; only a refused login also carries a
    // LoginRefusal with the HTTP status.
    const base::StageOf* stage = r.error().Find<base::StageOf>();
    ASSERT_NE(stage, nullptr) << c.name;
    EXPECT_EQ(stage->Stage, c.stage) << c.name;
    const base::LoginRefusal* refusal = r.error().Find<base::LoginRefusal>();
    EXPECT_EQ(refusal ? refusal->Status : 0, c.refusal) << c.name;
  }
}

// Cancelling while a request hangs returns the cancelled error promptly and no result,
// whether the login or a node list is the one that hangs.
TEST(FetchRoad, CancellingEndsPromptlyWithTheCancelledError) {
  // The "*" in the path makes the delay apply to any node list.
  for (const char* slowPath : {"/oauth/token", "/api/shadowsocks/*"}) {
    Scenario sc = tn::testing::SmallScenario();
    sc.Faults.push_back(Fault{.Path = slowPath, .Delay = std::chrono::seconds(20)});
    TestServer server(sc);
    std::stop_source stop;
    base::Context ctx;
    ctx.Stop = stop.get_token();
    // The jthread joins when the loop pass ends, which is after the fetch has returned.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.request_stop();
    });
    const Clock::time_point start = Clock::now();
    base::Result<FetchResult> r = LoginAndFetch(ctx, settingsFor(server), account());
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r) << slowPath;
    const base::Cancelled* cancelled = r.error().Find<base::Cancelled>();
    ASSERT_NE(cancelled, nullptr) << slowPath << ": " << r.error().Text();
    // False here separates a stop request from an expired time limit.
    EXPECT_FALSE(cancelled->DeadlineExceeded) << slowPath;
    // Far below the 20 s the server would take: the transfer in flight was stopped.
    EXPECT_LT(took, std::chrono::seconds(5)) << slowPath;
  }
}

TEST(FetchRoad, TrafficCountersStayInServiceOrderAndAFailedOneIsSilent) {
  Scenario sc = tn::testing::SmallScenario();
  sc.Faults.push_back(Fault{.Path = "/api/bandwidth/svc-ss/", .Status = 500});
  // The failed counter is left out without a warning, and only svc-tls's counter remains.
  sc.Latency = std::chrono::milliseconds(20);
  TestServer server(sc);
  base::Result<FetchResult> r = LoginAndFetch(base::Context::Background(), settingsFor(server), account());
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Bandwidth.size(), 1u);
  EXPECT_EQ(r->Bandwidth[0].ServiceID, "svc-tls");
  EXPECT_TRUE(r->Stats.Warnings.empty());
}

TEST(FetchRoad, AServiceListedTwiceIsFetchedOnceWithOneWarning) {
  Scenario sc = tn::testing::SmallScenario();
  tn::testing::TestPlan ss{.ID = "svc-ss", .Name = "SS", .Type = "shadowsocks"};
  tn::testing::TestPlan tls{.ID = "svc-tls", .Name = "TLS", .Type = "tls"};
  // The shadowsocks service appears three times in the listing alongside the TLS one.
  sc.Services = tn::testing::ServiceList({ss, tls, ss, ss});
  TestServer server(sc);
  base::Result<FetchResult> r = LoginAndFetch(base::Context::Background(), settingsFor(server), account());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Subscriptions.size(), 2u);
  // One node request for the repeated service, and a single warning under its name giving the
  // count with "3 次".
  EXPECT_EQ(server.Requests("/api/shadowsocks/").size(), 1u);
  ASSERT_EQ(r->Stats.Warnings.size(), 1u);
  EXPECT_EQ(r->Stats.Warnings[0].Scope, "SS");
  EXPECT_THAT(r->Stats.Warnings[0].Message, HasSubstr("3 次"));
}

}  // namespace
}  // namespace tn::backend
