#pragma once
// A stand-in for the account service, in process, on 127.0.0.1 with a free port (plain
// HTTP or TLS with a certificate authority made at run time). What it answers comes from a
// Scenario; every request is recorded.
//
//   Scenario sc = SmallScenario();                       // one account, two services
//   sc.Faults.push_back({.Path = "/api/service", .Times = 1, .Status = 401});
//   TestServer server(sc);                                // started; stopped by the destructor
//   ... talk to server.BaseURL() ("http://127.0.0.1:PORT/") ...
//   EXPECT_EQ(server.Requests("/oauth/").size(), 2u);
//
// Endpoints (paths are matched as sent, before percent-decoding):
//   POST /oauth/token, /oauth/sub-user/token   form login -> {"access_token":"tok-N",...}
//   GET  /api/service                          Scenario::Services
//   GET  /api/shadowsocks/<id>/, /api/tls/<id>/  Scenario::Nodes[<id> decoded]
//   GET  /api/bandwidth/<id>/                  Scenario::Bandwidth[<id> decoded]
// The API paths want "Authorization: Bearer <a token this server issued>", else 401.
// Unknown paths and ids give 404.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tn::testing {

/// One account the token endpoints accept.
struct TestAccount {
  std::string Username = "user@example.com";
  std::string Password = "secret-pass";
  /// Expected client id and secret; empty accepts any value.
  std::string ClientID{};
  std::string ClientSecret{};
  /// Accepted only by "/oauth/sub-user/token" when true, only by "/oauth/token" when false.
  bool SubUser = false;
};

/// A scripted answer that replaces or delays the normal one.
struct Fault {
  /// The request path it applies to: exact ("/api/service") or a prefix ending in "*"
  /// ("/api/tls/*"); "*" alone matches every path.
  std::string Path{};
  /// How many requests it answers; -1 for all.
  int Times = -1;
  /// Status of the scripted answer; 0 keeps the normal answer (useful with Delay).
  int Status = 0;
  std::string Body{};
  std::string ContentType = "application/json";
  /// Sent as a "Location" header when not empty (redirects).
  std::string Location{};
  /// More headers of the answer, in this order.
  std::vector<std::pair<std::string, std::string>> Headers{};
  /// Waited before answering (ended early when the server stops).
  std::chrono::milliseconds Delay{0};
  /// Declares Body's whole length but closes the connection after this many bytes.
  std::optional<std::size_t> ResetAfter{};  /// Body echoes the request, as a careless service or proxy does: "{authorization}" stands
  /// for the Authorization header, "{token}" for the bearer token in it, "{token%}" for that
  /// token with every byte percent-encoded, "{body}" for the request's body.
  bool Echo = false;
};

/// What the server knows and answers.
struct Scenario {
  std::vector<TestAccount> Accounts{TestAccount{}};
  /// Raw body of GET /api/service.
  std::string Services = "[]";
  /// Raw bodies of the node lists, by service id.
  std::map<std::string, std::string> Nodes{};
  /// Raw bodies of the traffic counters, by service id.
  std::map<std::string, std::string> Bandwidth{};
  /// Each issued token is accepted for this many API requests, then answered 401
  /// ({"message":"token expired"}); 0 means forever.
  int TokenUses = 0;
  /// Waited in every request (all endpoints).
  std::chrono::milliseconds Latency{0};
  /// Waited in every node-list request, while it counts as in flight.
  std::chrono::milliseconds NodeDelay{0};
  /// Checked in order; the first one that matches the path and has uses left applies.
  std::vector<Fault> Faults{};
};

/// One request as the server received it.
struct RecordedRequest {
  std::string Method;
  std::string Path;    ///< as sent, without the query
  std::string Query;   ///< without the "?"
  std::string Host;    ///< the Host header
  int RemotePort = 0;  ///< the client's port: equal ports mean a reused connection
  std::vector<std::pair<std::string, std::string>> Headers;  ///< as received
  std::string Body;

  /// The first value of a header (name without regard to case), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct TestServerOptions {
  bool TLS = false;  ///< serve HTTPS with a certificate of the test authority
  int Port = 0;      ///< 0 picks a free port
  int Threads = 32;  ///< connections served at once
};

class TestServer {
 public:
  explicit TestServer(Scenario scenario = {}, TestServerOptions options = {});
  ~TestServer();  ///< stops the server (waits that are in progress end at once)
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  /// "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/".
  std::string BaseURL() const;
  /// The same server under the host name "localhost" (another host for a client).
  std::string LocalhostURL() const;
  int Port() const { return port_; }
  bool TLS() const { return options_.TLS; }

  /// Changes the scenario while the server runs.
  template <class F>
  void Update(F&& change) {
    std::lock_guard lock(mu_);
    change(scenario_);
  }

  /// Every request so far, in arrival order; or those whose path starts with `prefix`.
  std::vector<RecordedRequest> Requests(std::string_view prefix = "") const;
  /// The token requests so far (both endpoints, accepted or not).
  int Logins() const;
  /// The tokens issued so far, in order.
  std::vector<std::string> Tokens() const;
  /// The largest number of node-list requests that were in progress at the same time.
  int MaxNodesInFlight() const { return maxInFlight_.load(); }
  /// Forgets the recorded requests and the in-flight maximum.
  void ClearRecord();
  /// Makes every token issued so far answer 401 from now on.
  void ExpireTokens();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void serve(const httplib::Request& req, httplib::Response& res, const std::string& path);
  bool sleepFor(std::chrono::milliseconds d);
  std::optional<Fault> takeFault(const std::string& path);

  TestServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  Scenario scenario_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, int> tokenUses_;  // issued token -> API requests made with it
  std::vector<std::string> tokens_;
  std::set<std::string> expired_;
  int logins_ = 0;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

/// The certificate authority of the tests, made once per process: its certificate as a
/// PEM file, and a server certificate for 127.0.0.1 and localhost that it signed.
struct TestAuthority {
  std::string CAFile;      ///< PEM of the authority, for SSL_CERT_FILE
  std::string ServerCert;  ///< PEM of the server certificate
  std::string ServerKey;   ///< PEM of its private key
};
const TestAuthority& TestCA();

/// Sets (or with nullopt unsets) an environment variable and restores it on scope exit.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// ---- Builders of service answers ----

/// One service of the account as the api/service list describes it.
struct TestPlan {
  std::string ID{};
  std::string Name = "Plan";
  std::string Type = "shadowsocks";  ///< plan type: "shadowsocks", "ssr", "tls", ...
  std::string PlanID = "1";
  int ExpireDays = 30;
  std::string ExpireDate = "2030-01-01";
  std::int64_t Allowance = 107374182400;
};

/// Where the list of services sits in the api/service answer.
enum class ListShape { Bare, Data, Plans, Subscriptions, List, Items, OtherKey };

/// The api/service answer for these services: a bare list, or an object holding it under
/// "data", "plans", "subscriptions", "list", "items" or (OtherKey) "services".
std::string ServiceList(const std::vector<TestPlan>& plans, ListShape shape = ListShape::Bare);

/// One raw node object.
struct TestNode {
  std::string Alias = "node";
  std::string Host = "198.51.100.1";
  int Port = 443;
  std::string Password = "node-pass";
  std::string Cipher = "aes-256-gcm";  ///< "encryption"; omitted when empty
  std::string SNI{};                   ///< omitted when empty
  std::string UniqueID{};              ///< omitted when empty
  std::string Location = "HK";
  std::string Emoji{};  ///< omitted when empty
  std::string ToJson() const;
};
/// A bare JSON list of node objects.
std::string NodeList(const std::vector<TestNode>& nodes);
/// A traffic-counter answer.
std::string BandwidthJson(const std::string& serviceID, std::int64_t upload = 1073741824,
                          std::int64_t download = 5368709120,
                          std::int64_t allowance = 107374182400);

/// One account ("user@example.com" / "secret-pass", any client) with two services:
/// "svc-ss" (shadowsocks, 2 nodes) and "svc-tls" (tls, 2 nodes), with counters.
Scenario SmallScenario();

struct DemoOptions {
  int Subscriptions = 5;  ///< at least 1
  int Nodes = 0;          ///< nodes in all, spread over the working services; 0: the sample
  std::chrono::milliseconds Latency{0};
};
/// The demo account "demo@example.com" / "demo-password" (any client id and secret): ss and
/// TLS services, an SSR plan, one service whose node list fails, nodes repeated across
/// services, Chinese aliases with flag emoji.
Scenario DemoScenario(const DemoOptions& options = {});

}  // namespace tn::testing
