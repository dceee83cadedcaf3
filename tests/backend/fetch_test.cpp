/*
 * Tests Service::FetchAll against an in-process fake transport that answers each request by its
 * URL path and records when node-list requests start and finish. The FetchAllTest fixture holds
 * settings, credentials and the fake; each Fetch call builds a fresh Service from them, logs in
 * and fetches, so a test may change settings_ or swap fake_ between calls. The checks cover result
 * order, counts, warnings, the concurrency limit, deduplication, rename and exclude rules, the
 * three result shapes and the raw response files.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/service.h"
#include "nodes.h"
#include "tempdir.h"

namespace tn::backend {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using model::Warning;

// Send strips exactly this many characters from every request URL to get the path that answers_ is
// keyed by, so Settings.BaseURL must be this string, as the fixture sets it.
constexpr char kBase[] = "https://api.test/";

http::Reply reply(int status, std::string body) {
  http::Reply r;
  r.Status = status;
  r.Body = std::move(body);
  return r;
}

// Answers by URL path. Node requests (api/<protocol>/<id>/) are counted while in flight;
// Hold() makes them wait until `n` have started and then finish in reverse order.
class FakeTransport : public http::Transport {
 public:
  // One canned answer for a path; with fail set, Send returns a transport error and ignores status
  // and body.
  struct Answer {
    int status = 200;
    std::string body;
    bool fail = false;  // a transport failure instead of a reply
  };

  // A later Set for the same path replaces the earlier answer, which tests use to turn one
  // service's list into a failure after ThreePlans.
  void Set(const std::string& path, Answer a) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }
  // Each listed path first waits until as many node requests have started as the list holds, then
  // waits until as many have finished as there are paths after it. For [1,2,3]: 3 waits for 0
  // finishes, 2 for 1, 1 for 2, so they finish 3, 2, 1.
  void Hold(std::vector<std::string> order) {
    std::lock_guard lock(mu_);
    holdOrder_ = std::move(order);
  }
  // Used only for node requests outside the hold list; the lock is released while sleeping, so
  // overlapping requests really overlap and MaxInFlight sees them.
  void Delay(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    delay_ = d;
  }

  base::Result<http::Reply> Send(const http::Request& request,
                                    const base::Context&) override {
    std::string path = request.URL.substr(std::string_view(kBase).size());
    // Token requests always succeed with the same token and are not counted, so login never
    // disturbs the node-request records.
    if (path.ends_with("oauth/token")) return reply(200, R"({"access_token":"tok"})");
    // Only node lists count: the service listing and the bandwidth counters are excluded, so
    // MaxInFlight, Started and Finished describe node fetches alone.
    const bool node = path.starts_with("api/") && path != "api/service" &&
                      !path.starts_with("api/bandwidth/");
    std::unique_lock lock(mu_);
    if (node) {
      started_.push_back(path);
      // inFlight_ rises before the comparison, so maxInFlight_ is the high-water mark of
      // simultaneous node requests.
      maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
      // Wakes held requests that are waiting for enough requests to have started.
      cv_.notify_all();
      const auto pos = std::find(holdOrder_.begin(), holdOrder_.end(), path);
      if (pos != holdOrder_.end()) {
        // Everyone starts first; then each waits for the services listed after it.
        const std::size_t later = static_cast<std::size_t>(holdOrder_.end() - pos - 1);
        const auto limit = std::chrono::seconds(10);
        // The 10 s limits keep a test from hanging if fewer held requests arrive, for example when
        // the concurrency is below the hold list's length; the waits then just time out.
        cv_.wait_for(lock, limit, [&] { return started_.size() >= holdOrder_.size(); });
        // finished_ counts every finished node request, not only held ones.
        cv_.wait_for(lock, limit, [&] { return finished_.size() >= later; });
      } else if (delay_.count() > 0) {
        lock.unlock();
        std::this_thread::sleep_for(delay_);
        lock.lock();
      }
      // The finish is recorded before the answer is looked up, so finished_ holds the order in
      // which requests left their wait or sleep.
      --inFlight_;
      finished_.push_back(path);
      cv_.notify_all();
    }
    const auto it = answers_.find(path);
    // Any path without an answer is a 404; ManyServicesStayWithinTheLimit relies on this for its
    // unset bandwidth paths.
    if (it == answers_.end()) return reply(404, "no such path");
    // This text is what later appears inside the fetch-failure warnings.
    if (it->second.fail) return base::Fail("connection refused");
    return reply(it->second.status, it->second.body);
  }

  int MaxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  std::vector<std::string> Finished() {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> holdOrder_;
  std::chrono::milliseconds delay_{0};
  // inFlight_ is the number of node requests currently inside Send; maxInFlight_ is the most there
  // have been at once.
  int inFlight_ = 0, maxInFlight_ = 0;
  std::vector<std::string> started_, finished_;
};

struct Plan {
  std::string id, name, type;
};

// Builds the listing JSON, putting a comma before each entry after the first, found by the string
// being longer than "[". Fields go in unescaped, so ids and names must not hold quotes. Example:
// {{"1","A","ss"}} gives [{"id":"1","plan":{"name":"A","type":"ss"}}].
std::string servicesJson(const std::vector<Plan>& plans) {
  std::string s = "[";
  for (const Plan& p : plans) {
    if (s.size() > 1) s += ",";
    s += R"({"id":")" + p.id + R"(","plan":{"name":")" + p.name + R"(","type":")" + p.type + "\"}}";
  }
  return s + "]";
}

using testing::SsNodeJson;

class FetchAllTest : public ::testing::Test {
 protected:
  // Four workers and a 5 s timeout by default; each test gets its own fake_, and Fetch reads fake_
  // at call time, so replacing it starts fresh counters.
  FetchAllTest() {
    settings_.BaseURL = kBase;
    settings_.SSRMode = "ss";
    settings_.Concurrency = 4;
    settings_.TimeoutSeconds = 5;
    creds_.Username = "user@example.com";
    creds_.Password = "pw";
    creds_.ClientID = "client";
    creds_.ClientSecret = "secret";
    creds_.ClientVersion = "1.0.3";
    fake_ = std::make_shared<FakeTransport>();
  }

  // Three services: A and B shadowsocks, C TLS. B's list is empty of usable nodes except one.
  void ThreePlans() {
    // Counting every entry: A has a1 and a2 (empty hostname), B has b1 and b2 (empty password),
    // and C has c1 plus the bare number 42. That makes six entries, three of them usable.
    fake_->Set("api/service", {200, servicesJson({{"1", "A", "shadowsocks"},
                                                  {"2", "B", "shadowsocks"},
                                                  {"3", "C", "tls"}})});
    fake_->Set("api/shadowsocks/1/",
               {200, "[" + SsNodeJson("a1", "a1.example") + "," + SsNodeJson("a2", "", "") + "]"});
    fake_->Set("api/shadowsocks/2/",
               {200, R"({"nodes":[)" + SsNodeJson("b1", "b1.example") + R"(,{"alias":"b2","hostname":"b2.example","port":1,"password":""}]})"});
    fake_->Set("api/tls/3/",
               {200, R"([{"alias":"c1","hostname":"c1.example","password":"pw"},42])"});
    // Answers every bandwidth counter, which the node-request tracking ignores.
    for (const char* id : {"1", "2", "3"}) {
      fake_->Set(std::string("api/bandwidth/") + id + "/",
                 {200, std::string(R"({"upload":1,"download":2,"allowance":3})")});
    }
  }

  // Each call makes a new Service from the current settings_ and fake_ and logs it in before
  // FetchAll, so settings changes between calls take effect.
  base::Result<FetchResult> Fetch(std::vector<std::string> ids = {}, std::int64_t concurrency = 4,
                                  NodeShape shape = NodeShape::Joined) {
    auto svc = Service::New(settings_, creds_, fake_);
    EXPECT_TRUE(svc);
    base::Status in = (*svc)->Login(base::Context::Background());
    EXPECT_TRUE(in) << in.error().Text();
    return (*svc)->FetchAll(base::Context::Background(), ids, concurrency, {}, shape);
  }

  // The nodes in order, whichever way they were handed over.
  static std::vector<std::string> Hosts(const FetchResult& r) {
    // Reads both Nodes and PerService, so results of different shapes can be compared through the
    // same list.
    std::vector<std::string> hosts;
    for (const model::Node& n : r.Nodes) hosts.push_back(n.ServiceID + ":" + n.Host);
    for (const model::Node& n : r.PerService) hosts.push_back(n.ServiceID + ":" + n.Host);
    return hosts;
  }

  config::Settings settings_;
  config::Credentials creds_;
  std::shared_ptr<FakeTransport> fake_;
};

TEST_F(FetchAllTest, CombinesServicesInOrderWithCountsAndWarnings) {
  ThreePlans();
  base::Result<FetchResult> r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(Hosts(*r), ElementsAre("1:a1.example", "2:b1.example", "3:c1.example"));
  EXPECT_EQ(r->Subscriptions.size(), 3u);
  EXPECT_EQ(r->Bandwidth.size(), 3u);
  const model::Stats& s = r->Stats;
  // Six entries: three kept (a1, b1, c1) and three skipped (a2, b2 and the bare 42). Only a2 and
  // b2 produce warnings.
  EXPECT_EQ(s.Total, 6);
  EXPECT_EQ(s.Kept, 3);
  EXPECT_EQ(s.Skipped, 3);
  EXPECT_EQ(s.Duplicated, 0);
  EXPECT_EQ(s.TypeSS, 2);
  EXPECT_EQ(s.TypeTLS, 1);
  EXPECT_THAT(s.Warnings, ElementsAre(Warning{"a2", "hostname 为空"}, Warning{"b2", "密码为空"}));
  // c1 gives no port, so the TLS node gets 443 and takes its SNI from the hostname.
  EXPECT_EQ(r->Nodes[2].Port, 443);
  EXPECT_EQ(r->Nodes[2].SNI, "c1.example");
}

TEST_F(FetchAllTest, SelectionByExactIds) {
  ThreePlans();
  // The duplicate "3" and the unknown "nope" are ignored; only services 1 and 3 are selected.
  base::Result<FetchResult> r = Fetch({"3", "1", "3", "nope"});
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Subscriptions.size(), 2u);
  EXPECT_EQ(r->Subscriptions[0].ServiceID, "1");  // the service's order, not the ids'
  EXPECT_EQ(r->Subscriptions[1].ServiceID, "3");
  // Unordered because, with four workers, the two requests may start in either order.
  EXPECT_THAT(fake_->Started(), ::testing::UnorderedElementsAre("api/shadowsocks/1/", "api/tls/3/"));
}

TEST_F(FetchAllTest, IdsMatchingNothingFailWithoutANodeRequest) {
  ThreePlans();
  // Ids must match exactly: " 1" and "01" select nothing, so the ids are not trimmed or compared
  // as numbers.
  for (const std::vector<std::string>& ids :
       {std::vector<std::string>{"9"}, std::vector<std::string>{" 1", "01"}}) {
    base::Result<FetchResult> r = Fetch(ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "没有匹配的订阅");
  }
  // The same fake_ serves both loop passes, so an empty Started proves neither one requested a
  // node list.
  EXPECT_TRUE(fake_->Started().empty());
}

TEST_F(FetchAllTest, ListingFailureIsTheError) {
  // Only the listing has an answer; its failure ends the whole fetch before any node request.
  fake_->Set("api/service", {500, "down"});
  base::Result<FetchResult> r = Fetch();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("HTTP 500"));
  EXPECT_TRUE(fake_->Started().empty());
}

TEST_F(FetchAllTest, ConcurrencyBoundsRequestsButNotTheResult) {
  ThreePlans();
  fake_->Delay(std::chrono::milliseconds(30));
  // With one worker and a 30 ms delay per request, the lists run strictly one after another in
  // service order.
  base::Result<FetchResult> one = Fetch({}, 1);
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(fake_->MaxInFlight(), 1);
  EXPECT_THAT(fake_->Finished(),
              ElementsAre("api/shadowsocks/1/", "api/shadowsocks/2/", "api/tls/3/"));

  // Each pass uses a new fake, so ThreePlans is needed again and MaxInFlight starts from zero.
  for (std::int64_t below : {0, -3}) {  // less than one means one
    fake_ = std::make_shared<FakeTransport>();
    ThreePlans();
    fake_->Delay(std::chrono::milliseconds(20));
    ASSERT_TRUE(Fetch({}, below));
    EXPECT_EQ(fake_->MaxInFlight(), 1);
  }

  // All three at once, finishing last-first: the result still follows the service order.
  fake_ = std::make_shared<FakeTransport>();
  ThreePlans();
  // With eight workers, all three lists are in flight at once and finish in reverse order. The
  // equality checks below show the result is ordered by service, not by finish time.
  fake_->Hold({"api/shadowsocks/1/", "api/shadowsocks/2/", "api/tls/3/"});
  base::Result<FetchResult> eight = Fetch({}, 8);
  ASSERT_TRUE(eight) << eight.error().Text();
  EXPECT_EQ(fake_->MaxInFlight(), 3);
  EXPECT_THAT(fake_->Finished(),
              ElementsAre("api/tls/3/", "api/shadowsocks/2/", "api/shadowsocks/1/"));
  EXPECT_EQ(eight->Nodes, one->Nodes);
  EXPECT_EQ(eight->Stats, one->Stats);
  EXPECT_EQ(eight->Subscriptions, one->Subscriptions);
}

TEST_F(FetchAllTest, ManyServicesStayWithinTheLimit) {
  std::vector<Plan> plans;
  // Plan type "ss" is fetched from the shadowsocks path, as the answers set below show.
  for (int i = 0; i < 40; ++i) plans.push_back({std::to_string(i), "P" + std::to_string(i), "ss"});
  fake_->Set("api/service", {200, servicesJson(plans)});
  for (const Plan& p : plans) {
    fake_->Set("api/shadowsocks/" + p.id + "/", {200, "[" + SsNodeJson(p.id, "h" + p.id) + "]"});
  }
  fake_->Delay(std::chrono::milliseconds(5));
  base::Result<FetchResult> r = Fetch({}, 3);
  ASSERT_TRUE(r) << r.error().Text();
  // Only an upper bound: with a 5 ms delay, three requests need not overlap.
  EXPECT_LE(fake_->MaxInFlight(), 3);
  ASSERT_EQ(r->Nodes.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(r->Nodes[i].Host, "h" + std::to_string(i));
  // No bandwidth path is set, so every counter request gets the fake's 404; the result has no
  // counters and no warnings.
  EXPECT_TRUE(r->Bandwidth.empty());  // every counter request failed: silently none
  EXPECT_TRUE(r->Stats.Warnings.empty());
}

TEST_F(FetchAllTest, AFailedServiceBecomesAWarningInItsPlace) {
  ThreePlans();
  // Replaces B's list from ThreePlans with a server error.
  fake_->Set("api/shadowsocks/2/", {500, "boom"});
  base::Result<FetchResult> r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(Hosts(*r), ElementsAre("1:a1.example", "3:c1.example"));
  EXPECT_EQ(r->Subscriptions.size(), 3u);
  ASSERT_EQ(r->Stats.Warnings.size(), 2u);
  EXPECT_EQ(r->Stats.Warnings[0], (Warning{"a2", "hostname 为空"}));
  EXPECT_EQ(r->Stats.Warnings[1].Scope, "B");
  // The message carries the request path, the HTTP status and the body.
  EXPECT_EQ(r->Stats.Warnings[1].Message, "拉取节点失败: api/shadowsocks/2/ 返回 HTTP 500：boom");
  // Failures holds indexes into Stats.Warnings; here index 1, B's failure warning.
  EXPECT_THAT(r->Failures, ElementsAre(1u));  // the failure's warning, for the UI to show first
  // Four entries remain: a1, a2, c1 and 42. a2 and 42 are the two skipped.
  EXPECT_EQ(r->Stats.Total, 4);  // B adds nothing
  EXPECT_EQ(r->Stats.Skipped, 2);
}

TEST_F(FetchAllTest, EveryServiceFailingIsStillAResult) {
  ThreePlans();
  for (const char* p : {"api/shadowsocks/1/", "api/shadowsocks/2/", "api/tls/3/"}) {
    // Every node list fails at the transport; separately, B's bandwidth counter returns 503.
    fake_->Set(p, {0, "", true});
  }
  fake_->Set("api/bandwidth/2/", {503, ""});
  base::Result<FetchResult> r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Nodes.empty());
  EXPECT_EQ(r->Stats.Total, 0);
  EXPECT_EQ(r->Stats.Kept, 0);
  ASSERT_EQ(r->Stats.Warnings.size(), 3u);
  // All three warnings are failures, one per service in service order.
  EXPECT_THAT(r->Failures, ElementsAre(0u, 1u, 2u));
  for (std::size_t i = 0; i < 3; ++i) {
    // 'A' + i gives each service's name, A, B and C, as the warning scope.
    EXPECT_EQ(r->Stats.Warnings[i].Scope, std::string(1, static_cast<char>('A' + i)));
    EXPECT_THAT(r->Stats.Warnings[i].Message, StartsWith("拉取节点失败: "));
    EXPECT_THAT(r->Stats.Warnings[i].Message, HasSubstr("connection refused"));
  }
  // The traffic counters are read all the same; B's failure leaves it out silently.
  ASSERT_EQ(r->Bandwidth.size(), 2u);
  EXPECT_EQ(r->Bandwidth[0].ServiceID, "1");
  EXPECT_EQ(r->Bandwidth[1].ServiceID, "3");
}

TEST_F(FetchAllTest, SameNodeFromTwoServicesIsKeptOnceFromTheFirst) {
  // B is of type "ssr", but under SSRMode "ss" it is fetched from the shadowsocks path like A.
  fake_->Set("api/service", {200, servicesJson({{"1", "A", "ss"}, {"2", "B", "ssr"}})});
  const std::string shared = SsNodeJson("same", "dup.example");
  fake_->Set("api/shadowsocks/1/", {200, "[" + shared + "]"});
  fake_->Set("api/shadowsocks/2/", {200, "[" + SsNodeJson("other", "o.example") + "," + shared + "]"});
  base::Result<FetchResult> r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(Hosts(*r), ElementsAre("1:dup.example", "2:o.example"));
  // Three entries: A's "same", B's "other" and B's copy of "same". The copy counts as duplicated
  // because A's came first.
  EXPECT_EQ(r->Stats.Total, 3);
  EXPECT_EQ(r->Stats.Duplicated, 1);
  EXPECT_EQ(r->Stats.Kept, 2);
  EXPECT_EQ(r->Stats.Total, r->Stats.Kept + r->Stats.Skipped + r->Stats.Duplicated);

  // Handed over as the services' own lists: the same nodes and counts, in two lists.
  base::Result<FetchResult> lists = Fetch({}, 4, NodeShape::PerService);
  ASSERT_TRUE(lists) << lists.error().Text();
  EXPECT_TRUE(lists->Nodes.empty());
  EXPECT_EQ(lists->PerService.Lists().size(), 2u);
  EXPECT_EQ(Hosts(*lists), Hosts(*r));
  EXPECT_EQ(lists->Stats, r->Stats);

  // Under SSR mode "skip" the SSR plan's list is fetched and skipped whole.
  settings_.SSRMode = "skip";
  r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(Hosts(*r), ElementsAre("1:dup.example"));
  EXPECT_EQ(r->Stats.Skipped, 2);
  EXPECT_EQ(r->Stats.Total, 3);
  EXPECT_THAT(r->Stats.Warnings,
              ElementsAre(Warning{"B", "不支持的 plan.type=\"ssr\"，整条订阅跳过"}));
}

TEST_F(FetchAllTest, RulesRunBeforeDeduplicationAndEveryShapeAgrees) {
  // One server listed by both services, under two names.
  fake_->Set("api/service", {200, servicesJson({{"1", "A", "ss"}, {"2", "B", "ss"}})});
  // The same host dup.example appears in A as "香港 01" and in B as "香港 01 副本".
  fake_->Set("api/shadowsocks/1/", {200, "[" + SsNodeJson("香港 01", "dup.example") + "," +
                                             SsNodeJson("日本 01", "jp.example") + "]"});
  fake_->Set("api/shadowsocks/2/", {200, "[" + SsNodeJson("香港 01 副本", "dup.example") + "]"});
  // The anchors match only the exact alias "香港 01", A's copy; B's longer alias is not excluded.
  settings_.Exclude = "^香港 01$";
  // The regex captures the text before " 01" and replaces the whole match with that text and "-1".
  // Example: "日本 01" becomes "日本-1", and "香港 01 副本" becomes "香港-1 副本".
  settings_.Rename = {{"(\\S+) 01", "\\1-1"}};
  base::Result<FetchResult> r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();
  // The first copy is excluded, so the second is kept and nothing counts as repeated.
  EXPECT_THAT(Hosts(*r), ElementsAre("1:jp.example", "2:dup.example"));
  EXPECT_EQ(r->Nodes[0].Alias, "日本-1");
  EXPECT_EQ(r->Nodes[1].Alias, "香港-1 副本");
  EXPECT_EQ(r->Stats.Duplicated, 0);
  EXPECT_EQ(r->Stats.Kept, 2);
  ASSERT_TRUE(r->Rules);
  // Three seen and all three included (no Include pattern), two kept after one exclusion, and both
  // kept nodes renamed.
  EXPECT_EQ(*r->Rules, (nodes::RuleCounts{.Seen = 3, .Included = 3, .Kept = 2, .Renamed = 2}));

  base::Result<FetchResult> lists = Fetch({}, 4, NodeShape::PerService);
  ASSERT_TRUE(lists) << lists.error().Text();
  EXPECT_EQ(Hosts(*lists), Hosts(*r));
  EXPECT_EQ(lists->Stats, r->Stats);
  EXPECT_EQ(lists->Rules, r->Rules);

  // Unfiltered skips both rules and deduplication: all three nodes, and no rule counts.
  base::Result<FetchResult> unfiltered = Fetch({}, 4, NodeShape::Unfiltered);
  ASSERT_TRUE(unfiltered) << unfiltered.error().Text();
  EXPECT_EQ(unfiltered->Nodes.size(), 3u);
  EXPECT_FALSE(unfiltered->Rules);
  base::Result<nodes::Rules> rules = CompileRules(settings_);
  ASSERT_TRUE(rules) << rules.error().Text();
  // Compiling the same settings and applying them to the unfiltered result reproduces the joined
  // fetch exactly.
  const FetchResult applied = ApplyRules(*unfiltered, *rules);
  EXPECT_EQ(applied.Nodes, r->Nodes);
  EXPECT_EQ(applied.Stats, r->Stats);
  EXPECT_EQ(applied.Rules, r->Rules);
  EXPECT_EQ(RulesLine(*applied.Rules), "规则过滤：保留 2，排除 1，改名 2");

  // Without rules the unfiltered fetch goes through ApplyRules as the plain one did.
  const FetchResult plain = ApplyRules(*unfiltered, nodes::Rules());
  EXPECT_THAT(Hosts(plain), ElementsAre("1:dup.example", "1:jp.example"));
  EXPECT_EQ(plain.Stats.Duplicated, 1);
  EXPECT_FALSE(plain.Rules);
}

TEST_F(FetchAllTest, AnUnusablePatternFailsBeforeAnythingIsSent) {
  // An unbalanced parenthesis. RulesFrom.Include names the option that supplied the pattern, and
  // the error begins with it.
  settings_.Include = "(香港";
  settings_.RulesFrom.Include = "--include";
  // The pattern is compiled in Service::New, so the failure comes before login or any request.
  base::Result<std::shared_ptr<Service>> svc = Service::New(settings_, creds_, fake_);
  ASSERT_FALSE(svc);
  EXPECT_EQ(svc.error().Text(), "--include: 缺少 )：(香港");
}

// Adds a temporary directory to hold the raw response files.
class RawFilesTest : public FetchAllTest {
 protected:
  testing::TempDir tmp_;
};

TEST_F(RawFilesTest, FolderThatCannotBeMadeWarnsPerServiceAndStillExports) {
  ThreePlans();
  fake_->Set("api/shadowsocks/2/", {500, ""});
  testing::WriteFile(tmp_ / "file", "x");
  // The raw folder would sit under a regular file, so it can never be created.
  settings_.Raw = (tmp_ / "file" / "raw").string();
  base::Result<FetchResult> r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Nodes.size(), 2u);
  std::vector<std::string> texts;
  for (const Warning& w : r->Stats.Warnings) texts.push_back(w.Scope + "|" + w.Message);
  // A and C each get a save warning. B gets only its fetch-failure warning, since a failed list
  // has nothing to save.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_THAT(texts[0], StartsWith("A|保存原始响应失败: "));  // before A's own warnings
  EXPECT_EQ(texts[1], "a2|hostname 为空");
  EXPECT_THAT(texts[2], StartsWith("B|拉取节点失败: "));
  EXPECT_THAT(texts[3], StartsWith("C|保存原始响应失败: "));
}

TEST_F(RawFilesTest, WritesSortedExactEscapedJsonAndReplacesIt) {
  // The ids contain a slash, "..", and ':' '*' '?', to test URL escaping and file naming.
  fake_->Set("api/service", {200, servicesJson({{"a/b", "A", "ss"}, {"..", "B", "ss"},
                                                {"c:d*?", "C", "ss"}})});
  // The paths below show the escaping: '/', '.', '*' and '?' are percent-encoded, while ':' is
  // left as is.
  fake_->Set("api/shadowsocks/a%2Fb/",
             {200, R"([{"port":8388,"alias":"<香港>&","z":{"y":[1.50,-0.0,1e3],"x":null},)"
                   R"("big":12345678901234567890123,"sep":"\u2028\u2029","e":[],"o":{}}, 7])"});
  fake_->Set("api/shadowsocks/%2E%2E/", {200, R"({"nodes":[]})"});
  fake_->Set("api/shadowsocks/c:d%2A%3F/", {200, "[true]"});
  const std::filesystem::path raw = tmp_ / "deep" / "raw";
  settings_.Raw = raw.string();
  base::Result<FetchResult> r = Fetch();
  ASSERT_TRUE(r) << r.error().Text();

  EXPECT_THAT(testing::ListDir(raw),
              ElementsAre("nodes-...json", "nodes-a_b.json", "nodes-c_d__.json"));
  EXPECT_EQ(testing::ReadFile(raw / "nodes-a_b.json"),
            "[\n"
            "  {\n"
            "    \"alias\": \"\\u003c香港\\u003e\\u0026\",\n"
            "    \"big\": 12345678901234567890123,\n"
            "    \"e\": [],\n"
            "    \"o\": {},\n"
            "    \"port\": 8388,\n"
            "    \"sep\": \"\\u2028\\u2029\",\n"
            "    \"z\": {\n"
            "      \"x\": null,\n"
            "      \"y\": [\n"
            "        1.50,\n"
            "        -0.0,\n"
            "        1e3\n"
            "      ]\n"
            "    }\n"
            "  },\n"
            "  7\n"
            "]\n");
  // An object with a nodes array is saved as that array alone.
  EXPECT_EQ(testing::ReadFile(raw / "nodes-...json"), "[]\n");
  EXPECT_EQ(testing::ReadFile(raw / "nodes-c_d__.json"), "[\n  true\n]\n");

  // The files are readable only by their owner (0600), and so is the folder (0700).
  struct stat st {};
  ASSERT_EQ(::stat((raw / "nodes-a_b.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(raw.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second run replaces the files and leaves no temporary file behind.
  fake_->Set("api/shadowsocks/%2E%2E/", {200, "[1]"});
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(testing::ReadFile(raw / "nodes-...json"), "[\n  1\n]\n");
  EXPECT_EQ(testing::ListDir(raw).size(), 3u);
  EXPECT_EQ(testing::ListDir(tmp_ / "deep"), std::vector<std::string>{"raw"});
}

}  // namespace
}  // namespace tn::backend
