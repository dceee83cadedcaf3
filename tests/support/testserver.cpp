#include "testserver.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/json.h"
#include "base/strings.h"

namespace tn::testing {
namespace {

std::string jsonString(std::string_view s) {
  std::string out;
  base::AppendJsonString(out, s);
  return out;
}

// Returns -1 for a character that is not a hex digit, so a malformed escape is copied literally.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; "+" becomes a blank only in form values.
std::string unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters after the '%'. "a%2Fb" decodes to "a/b", but "50%" and
    // "%zz" stay as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsBlank && s[i] == '+' ? ' ' : s[i]);
  }
  return out;
}

// Decodes an x-www-form-urlencoded body. A pair without '=' maps to an empty value. When a name
// repeats, the last value wins.
std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> out;
  for (std::string_view pair : base::Split(body, '&')) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out[unescape(pair, true)] = "";
    } else {
      out[unescape(pair.substr(0, eq), true)] = unescape(pair.substr(eq + 1), true);
    }
  }
  return out;
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*') {
    return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  }
  return pattern == path;
}

void setJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Process-wide and done once: when a client closes its connection early, the server's write then
// fails instead of raising SIGPIPE and killing the test binary.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// The library listens with a backlog of 5: more simultaneous connects than that get their
// SYN dropped and retried a second later. The subclass reaches the socket to widen it.
template <class Base>
class Wide : public Base {
 public:
  using Base::Base;
  // svr_sock_ is the library's listening socket, reachable from a subclass. Calling listen again
  // on a socket that is already bound and listening updates its backlog, so this must run after
  // binding.
  void widenBacklog() { ::listen(this->svr_sock_, SOMAXCONN); }
};

// Scoped counter of concurrent requests. The constructor increments now and raises max if the new
// count is higher; the destructor decrements now.
class InFlight {
 public:
  InFlight(std::atomic<int>& now, std::atomic<int>& max) : now_(now) {
    const int n = ++now_;
    int seen = max.load();
    // On failure, compare_exchange_weak reloads seen, so the loop retries until max is at least n,
    // even if another thread changed it meanwhile. For example, now going to 3 while max is 2
    // stores 3.
    while (n > seen && !max.compare_exchange_weak(seen, n)) {
    }
  }
  ~InFlight() { --now_; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::atomic<int>& now_;
};


// `text` with the placeholders of Fault::Echo filled in from `req`.
std::string echo(std::string text, const httplib::Request& req) {
  const std::string authorization = req.get_header_value("Authorization");
  // The token is empty when the header is missing or is not a bearer header.
  const std::string token =
      authorization.starts_with("Bearer ") ? authorization.substr(7) : std::string();
  std::string encoded;
  // {token%} is the token with every byte percent-encoded: "tok-1" becomes "%74%6F%6B%2D%31".
  for (unsigned char c : token) encoded += fmt::format("%{:02X}", c);
  const std::pair<std::string_view, const std::string*> kFields[] = {
      {"{authorization}", &authorization}, {"{token}", &token}, {"{token%}", &encoded},
      {"{body}", &req.body}};
  for (const auto& [name, value] : kFields) {
    // The search resumes after the inserted value, so a value that itself contains the placeholder
    // is not expanded again.
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value->size())) {
      text.replace(at, name.size(), *value);
    }
  }
  return text;
}
}  // namespace

// Header names are compared without regard to case, and the first match wins. The result is empty
// when the header is absent; use HasHeader to tell absent from empty.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers) {
    if (base::EqualFold(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(Headers.begin(), Headers.end(),
                     [&](const auto& h) { return base::EqualFold(h.first, name); });
}

TestServer::TestServer(Scenario scenario, TestServerOptions options)
    : options_(options), scenario_(std::move(scenario)) {
  ignoreSigpipe();
  if (options_.TLS) {
    const TestAuthority& ca = TestCA();
    // The PEM text from TestCA is parsed back into OpenSSL objects for the SSLServer constructor.
    // They are freed here once the server has been built with them.
    BIO* certBio = BIO_new_mem_buf(ca.ServerCert.data(), static_cast<int>(ca.ServerCert.size()));
    BIO* keyBio = BIO_new_mem_buf(ca.ServerKey.data(), static_cast<int>(ca.ServerKey.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO_free(keyBio);
    server_ = std::make_unique<Wide<httplib::SSLServer>>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  } else {
    server_ = std::make_unique<Wide<httplib::Server>>();
  }
  // is_valid is false when the server could not be set up, for example when the TLS context
  // rejects the certificate or key.
  if (!server_->is_valid()) {
    std::fprintf(stderr, "test server: cannot set up the server\n");
    std::abort();
  }
  // Threads below 1 become 1. The pool size limits how many requests run at once, which bounds the
  // in-flight count that handle measures.
  const int threads = std::max(1, options_.Threads);
  server_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // The pattern matches any path, newlines included, so every GET, POST, PUT and DELETE reaches
  // handle, which routes on the raw target itself.
  server_->Get(R"([\s\S]*)", handler);
  server_->Post(R"([\s\S]*)", handler);
  server_->Put(R"([\s\S]*)", handler);
  server_->Delete(R"([\s\S]*)", handler);
  // An exception thrown while handling becomes a 500 response with a JSON body.
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        setJson(res, 500, R"({"message":"test server error"})");
      });

  // A fixed port that cannot be bound aborts. Port 0 or below lets the OS pick a free port, and
  // bind_to_any_port returns it, or a non-positive value on failure.
  if (options_.Port > 0) {
    if (!server_->bind_to_port("127.0.0.1", options_.Port)) {
      std::fprintf(stderr, "test server: cannot listen on port %d\n", options_.Port);
      std::abort();
    }
    port_ = options_.Port;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) {
    std::fprintf(stderr, "test server: cannot listen\n");
    std::abort();
  }
  if (options_.TLS) {
    // The cast matches the type created above under the same TLS flag; it must come after binding,
    // when the listening socket exists.
    static_cast<Wide<httplib::SSLServer>*>(server_.get())->widenBacklog();
  } else {
    static_cast<Wide<httplib::Server>*>(server_.get())->widenBacklog();
  }
  // listen_after_bind runs the accept loop on this thread until stop() is called in the
  // destructor.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that has started listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set under the mutex before the notify, so handlers waiting in sleepFor wake and
// answer 503 instead of holding up shutdown. Then the listener is stopped and its thread joined.
TestServer::~TestServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestServer::BaseURL() const {
  return fmt::format("{}://127.0.0.1:{}/", options_.TLS ? "https" : "http", port_);
}

std::string TestServer::LocalhostURL() const {
  return fmt::format("{}://localhost:{}/", options_.TLS ? "https" : "http", port_);
}

// Returns copies of the recorded requests whose path starts with prefix, in the order they
// arrived. An empty prefix returns all of them.
std::vector<RecordedRequest> TestServer::Requests(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : requests_) {
    if (r.Path.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

int TestServer::Logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}

std::vector<std::string> TestServer::Tokens() const {
  std::lock_guard lock(mu_);
  return tokens_;
}

// Resets only the request log and the in-flight maximum; tokens, logins, use counts and fault
// counters are kept.
void TestServer::ClearRecord() {
  std::lock_guard lock(mu_);
  requests_.clear();
  maxInFlight_ = 0;
}

// Marks every token issued so far as expired. Tokens issued after this call stay valid.
void TestServer::ExpireTokens() {
  std::lock_guard lock(mu_);
  expired_.insert(tokens_.begin(), tokens_.end());
}

// Waits up to d and returns false if the server starts stopping meanwhile. A duration of zero or
// less returns true at once, without taking the lock.
bool TestServer::sleepFor(std::chrono::milliseconds d) {
  if (d.count() <= 0) return true;
  std::unique_lock lock(mu_);
  return !stopCv_.wait_for(lock, d, [this] { return stopping_; });
}

// Faults are tried in order, and the first one that matches the path with Times not zero is used.
// A positive Times counts down with each use, so Times 2 answers two requests and then lets later
// ones through. A negative Times never runs out. A copy is returned, so the caller can change its
// Body.
std::optional<Fault> TestServer::takeFault(const std::string& path) {
  std::lock_guard lock(mu_);
  for (Fault& f : scenario_.Faults) {
    if (f.Times == 0 || !pathMatches(f.Path, path)) continue;
    if (f.Times > 0) --f.Times;
    return f;
  }
  return std::nullopt;
}

void TestServer::handle(const httplib::Request& req, httplib::Response& res) {
  // The target as sent: the path keeps its escapes, so "a%2Fb" stays one segment.
  std::string path = req.target;
  std::string query;
  // The query is split off at the first '?' and recorded separately; it plays no part in routing.
  if (const std::size_t q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
  std::chrono::milliseconds latency{0};
  {
    RecordedRequest r;
    r.Method = req.method;
    r.Path = path;
    r.Query = query;
    r.Host = req.get_header_value("Host");
    // Tests can tell separate connections apart by the client's port.
    r.RemotePort = req.remote_port;
    for (const auto& [k, v] : req.headers) {
      // The server adds these itself; they were not sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
        continue;
      r.Headers.emplace_back(k, v);
    }
    r.Body = req.body;
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
    // Latency is read under the same lock as the log, so a scenario change between requests is
    // seen whole.
    latency = scenario_.Latency;
  }
  // Only node-list requests are counted, from here until handle returns, including their latency
  // and delay. The maximum shows how many node lists a client fetched at the same time.
  const bool nodeList = path.starts_with("/api/shadowsocks/") || path.starts_with("/api/tls/");
  std::optional<InFlight> counted;
  if (nodeList) counted.emplace(inFlight_, maxInFlight_);

  // A server that begins stopping during the wait answers 503 instead of finishing the request.
  if (!sleepFor(latency)) return setJson(res, 503, R"({"message":"stopping"})");
  if (std::optional<Fault> fault = takeFault(path)) {
    if (!sleepFor(fault->Delay)) return setJson(res, 503, R"({"message":"stopping"})");
    // A fault with Status 0 only adds its Delay, and the request is then served normally.
    if (fault->Status != 0) {
      res.status = fault->Status;
      if (!fault->Location.empty()) res.set_header("Location", fault->Location);
      for (const auto& [name, value] : fault->Headers) res.set_header(name, value);
      if (fault->Echo) fault->Body = echo(fault->Body, req);
      // The full body length is announced, but only the first ResetAfter bytes are sent before the
      // provider returns false and the library drops the connection. A 100-byte body with
      // ResetAfter 10 sends 10 of 100 bytes. The body is shared because the provider runs after
      // handle has returned.
      if (fault->ResetAfter) {
        auto body = std::make_shared<std::string>(fault->Body);
        const std::size_t keep = std::min(*fault->ResetAfter, body->size());
        res.set_content_provider(
            body->size(), fault->ContentType,
            [body, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // The provider writes everything up to keep in one call, then drops the connection.
              if (offset < keep) sink.write(body->data() + offset, keep - offset);
              return false;  // drops the connection mid-body
            });
      } else {
        res.set_content(fault->Body, fault->ContentType);
      }
      return;
    }
  }
  serve(req, res, path);
}

void TestServer::serve(const httplib::Request& req, httplib::Response& res,
                       const std::string& path) {
  if (req.method == "POST" && (path == "/oauth/token" || path == "/oauth/sub-user/token")) {
    const bool subUser = path == "/oauth/sub-user/token";
    const auto form = parseForm(req.body);
    auto field = [&](const char* name) {
      auto it = form.find(name);
      return it == form.end() ? std::string() : it->second;
    };
    std::lock_guard lock(mu_);
    // Every POST to these paths counts as a login, including those rejected below.
    ++logins_;
    if (field("grant_type") != "password") {
      return setJson(
          res, 400,
          R"({"error":"unsupported_grant_type","error_description":"grant_type must be password"})");
    }
    // An account is matched on username, password and whether the sub-user path was used, and the
    // first match decides. ClientID and ClientSecret are checked only when the account sets them.
    for (const TestAccount& a : scenario_.Accounts) {
      if (a.Username != field("username") || a.Password != field("password") ||
          a.SubUser != subUser)
        continue;
      if (!a.ClientID.empty() && a.ClientID != field("client_id")) {
        return setJson(
            res, 401,
            R"({"error":"invalid_client","error_description":"Client authentication failed"})");
      }
      if (!a.ClientSecret.empty() && a.ClientSecret != field("client_secret")) {
        return setJson(
            res, 401,
            R"({"error":"invalid_client","error_description":"Client authentication failed"})");
      }
      // Tokens are numbered by how many were issued before: tok-1, tok-2, and so on. Each starts
      // with zero uses.
      std::string token = fmt::format("tok-{}", tokens_.size() + 1);
      tokens_.push_back(token);
      tokenUses_[token] = 0;
      return setJson(
          res, 200,
          fmt::format(
              R"({{"token_type":"Bearer","expires_in":86400,"access_token":{},"refresh_token":{}}})",
              jsonString(token), jsonString("refresh-" + token)));
    }
    return setJson(
        res, 401,
        R"({"error":"invalid_grant","error_description":"The user credentials were incorrect."})");
  }

  // Everything other than the token POSTs must be a GET under /api/.
  if (req.method != "GET" || !path.starts_with("/api/")) {
    return setJson(res, 404, R"({"message":"not found"})");
  }

  // Every API path wants a live token.
  {
    const std::string auth = req.get_header_value("Authorization");
    std::lock_guard lock(mu_);
    // A header without the "Bearer " prefix, or a token this server never issued, answers
    // "Unauthenticated.".
    auto it = auth.starts_with("Bearer ") ? tokenUses_.find(auth.substr(7)) : tokenUses_.end();
    if (it == tokenUses_.end()) {
      return setJson(res, 401, R"({"message":"Unauthenticated."})");
    }
    if (expired_.contains(it->first)) return setJson(res, 401, R"({"message":"token expired"})");
    // With TokenUses above zero, each token answers that many API calls: with TokenUses 2 the
    // third call gets a 401. Zero means no limit. Rejected calls do not add a use.
    if (scenario_.TokenUses > 0 && it->second >= scenario_.TokenUses) {
      return setJson(res, 401, R"({"message":"token expired"})");
    }
    ++it->second;
  }

  if (path == "/api/service") {
    std::lock_guard lock(mu_);
    return setJson(res, 200, scenario_.Services);
  }
  // "/api/<segment>/<id>/"
  std::string_view rest = std::string_view(path).substr(5);
  const std::size_t slash = rest.find('/');
  // The path needs a segment, a trailing '/' and a non-empty id, so "/api/tls/" and "/api/tls"
  // both get 404. "/api/tls/abc/" gives segment "tls" and id "abc".
  if (slash == std::string_view::npos || !rest.ends_with('/') || slash + 1 >= rest.size()) {
    return setJson(res, 404, R"({"message":"not found"})");
  }
  const std::string segment(rest.substr(0, slash));
  const std::string_view idPart = rest.substr(slash + 1, rest.size() - slash - 2);
  // An id with a literal '/' is rejected. "a%2Fb" passes, because it is decoded to "a/b" only
  // after this check, and '+' stays as it is.
  if (idPart.find('/') != std::string_view::npos)
    return setJson(res, 404, R"({"message":"not found"})");
  const std::string id = unescape(idPart, false);

  if (segment == "bandwidth") {
    std::lock_guard lock(mu_);
    auto it = scenario_.Bandwidth.find(id);
    if (it == scenario_.Bandwidth.end())
      return setJson(res, 404, R"({"message":"no such service"})");
    return setJson(res, 200, it->second);
  }
  if (segment == "shadowsocks" || segment == "tls") {
    // NodeDelay is read under the lock, but the sleep happens without it, so other requests go on
    // meanwhile.
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mu_);
      delay = scenario_.NodeDelay;
    }
    if (!sleepFor(delay)) return setJson(res, 503, R"({"message":"stopping"})");
    std::lock_guard lock(mu_);
    auto it = scenario_.Nodes.find(id);
    if (it == scenario_.Nodes.end()) return setJson(res, 404, R"({"message":"no such service"})");
    return setJson(res, 200, it->second);
  }
  return setJson(res, 404, R"({"message":"not found"})");
}

// ---- Builders ----

std::string ServiceList(const std::vector<TestPlan>& plans, ListShape shape) {
  // Each plan becomes one service object, and the nested plan repeats PlanID as its id. The shape
  // wraps the array the way one API style does; ListShape::Data, for example, gives
  // {"code":0,"data":[...]}.
  std::string list = "[";
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const TestPlan& p = plans[i];
    if (i > 0) list += ",";
    list += fmt::format(
        R"({{"id":{},"plan_id":{},"expire_days":{},"expire_date":{},"plan":{{"id":{},"name":{},"type":{},"allowance":{}}}}})",
        jsonString(p.ID), jsonString(p.PlanID), p.ExpireDays, jsonString(p.ExpireDate),
        jsonString(p.PlanID), jsonString(p.Name), jsonString(p.Type), p.Allowance);
  }
  list += "]";
  switch (shape) {
    case ListShape::Bare:
      return list;
    case ListShape::Data:
      return R"({"code":0,"data":)" + list + "}";
    case ListShape::Plans:
      return R"({"plans":)" + list + "}";
    case ListShape::Subscriptions:
      return R"({"subscriptions":)" + list + "}";
    case ListShape::List:
      return R"({"list":)" + list + "}";
    case ListShape::Items:
      return R"({"total":1,"items":)" + list + "}";
    case ListShape::OtherKey:
      return R"({"status":"ok","services":)" + list + "}";
  }
  // Reached only by a value outside the listed shapes, which gets the bare array.
  return list;
}

// Cipher, SNI, UniqueID, Location and Emoji are left out when empty, so a TLS node without a
// cipher has no "encryption" key. enable, group and category are always the same.
std::string TestNode::ToJson() const {
  std::string out = fmt::format(R"({{"alias":{},"hostname":{},"port":{},"password":{})",
                                jsonString(Alias), jsonString(Host), Port, jsonString(Password));
  if (!Cipher.empty()) out += R"(,"encryption":)" + jsonString(Cipher);
  if (!SNI.empty()) out += R"(,"sni":)" + jsonString(SNI);
  if (!UniqueID.empty()) out += R"(,"uniqueid":)" + jsonString(UniqueID);
  if (!Location.empty()) out += R"(,"location":)" + jsonString(Location);
  if (!Emoji.empty()) out += R"(,"emoji":)" + jsonString(Emoji);
  out += R"(,"enable":1,"group":"default","category":1})";
  return out;
}

std::string NodeList(const std::vector<TestNode>& nodes) {
  std::string out = "[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out += ",";
    out += nodes[i].ToJson();
  }
  return out + "]";
}

// reset_days and rollover are fixed; only the id and the three counters vary.
std::string BandwidthJson(const std::string& serviceID, std::int64_t upload, std::int64_t download,
                          std::int64_t allowance) {
  return fmt::format(
      R"({{"service_id":{},"upload":{},"download":{},"allowance":{},"reset_days":12,"rollover":"0"}})",
      jsonString(serviceID), upload, download, allowance);
}

// Two services, one shadowsocks and one TLS, with two nodes and a bandwidth record each. The TLS
// nodes clear Cipher so their objects carry no "encryption" key.
Scenario SmallScenario() {
  Scenario sc;
  sc.Services = ServiceList({{.ID = "svc-ss", .Name = "SS Plan", .Type = "shadowsocks"},
                             {.ID = "svc-tls", .Name = "TLS Plan", .Type = "tls", .PlanID = "2"}});
  sc.Nodes["svc-ss"] = NodeList({{.Alias = "ss-1", .Host = "198.51.100.1", .Port = 8388},
                                 {.Alias = "ss-2", .Host = "198.51.100.2", .Port = 8388}});
  sc.Nodes["svc-tls"] = NodeList({{.Alias = "tls-1", .Host = "tls1.example.net", .Cipher = ""},
                                  {.Alias = "tls-2", .Host = "tls2.example.net", .Cipher = ""}});
  sc.Bandwidth["svc-ss"] = BandwidthJson("svc-ss");
  sc.Bandwidth["svc-tls"] = BandwidthJson("svc-tls");
  return sc;
}

// Builds the demo data set: one demo account, the requested latency, count services with node
// lists and bandwidth, and a 500 fault in place of the nodes of the failing service.
Scenario DemoScenario(const DemoOptions& options) {
  struct Place {
    const char* alias;
    const char* emoji;
    const char* location;
  };
  static const Place kPlaces[] = {
      {"香港", "🇭🇰", "HK"},          {"日本 东京", "🇯🇵", "JP"}, {"新加坡", "🇸🇬", "SG"},
      {"美国 洛杉矶", "🇺🇸", "US"},   {"台湾 台北", "🇹🇼", "TW"}, {"英国 伦敦", "🇬🇧", "GB"},
      {"德国 法兰克福", "🇩🇪", "DE"}, {"韩国 首尔", "🇰🇷", "KR"},
  };
  constexpr std::size_t kPlaceCount = std::size(kPlaces);

  Scenario sc;
  sc.Accounts = {TestAccount{.Username = "demo@example.com", .Password = "demo-password"}};
  sc.Latency = options.Latency;
  // At least one subscription is always made.
  const int count = std::max(1, options.Subscriptions);

  // Service 0 is shadowsocks, 1 tls, 2 ssr, 3 fails (when there are at least 4), then
  // shadowsocks and tls alternate.
  std::vector<TestPlan> plans;
  // With fewer than four services, failing is -1, which no index matches. With count 6 the types
  // are shadowsocks, tls, ssr, the failing shadowsocks, shadowsocks, tls.
  const int failing = count >= 4 ? 3 : -1;
  for (int i = 0; i < count; ++i) {
    TestPlan p;
    p.ID = fmt::format("demo-{}", i + 1);
    p.PlanID = fmt::format("{}", 100 + i);
    p.ExpireDays = 30 + i;
    if (i == failing) {
      p.Name = "备用线路（维护中）";
      p.Type = "shadowsocks";
    } else if (i == 2) {
      p.Name = fmt::format("SSR 经典 {}", i + 1);
      p.Type = "ssr";
    } else if (i == 1 || (i > 3 && i % 2 == 1)) {
      p.Name = fmt::format("TLS 高级 {}", i + 1);
      p.Type = "tls";
    } else {
      p.Name = fmt::format("SS 标准 {}", i + 1);
      p.Type = "shadowsocks";
    }
    plans.push_back(p);
  }
  sc.Services = ServiceList(plans, ListShape::Data);

  std::vector<int> working;
  for (int i = 0; i < count; ++i) {
    if (i != failing) working.push_back(i);
  }
  // Each working service gets this many nodes when options.Nodes is zero or less.
  constexpr int kSampleNodes = 6;  // per service when no total is asked for
  std::vector<std::vector<TestNode>> lists(static_cast<std::size_t>(count));
  auto makeNode = [&](int service, int n) {
    // The eight places repeat: node index 9 uses the same place as index 1.
    const Place& place = kPlaces[static_cast<std::size_t>(n) % kPlaceCount];
    TestNode node;
    // Numbers are 1-based and padded to two digits, so index 0 ends in "01".
    node.Alias = fmt::format("{} {} {:02}", place.emoji, place.alias, n + 1);
    node.Emoji = place.emoji;
    node.Location = place.location;
    node.Password = fmt::format("pw-{}-{}", service + 1, n + 1);
    if (plans[static_cast<std::size_t>(service)].Type == "tls") {
      node.Host = fmt::format("tls{}-{}.demo.example.net", service + 1, n + 1);
      node.Port = 443;
      node.Cipher = "";
      node.SNI = node.Host;
    } else {
      node.Host = fmt::format("203.0.113.{}", (service * 37 + n) % 250 + 1);
      node.Port = 20000 + service * 100 + n;
      node.Cipher = "chacha20-ietf-poly1305";
    }
    return node;
  };
  // A requested total is dealt round-robin over the working services, and n / working.size() is
  // the node's index within its service. For 7 nodes over services 0, 1 and 2, service 0 gets
  // indices 0, 1 and 2, and the others get 0 and 1.
  if (options.Nodes > 0) {
    for (int n = 0; n < options.Nodes; ++n) {
      const int service = working[static_cast<std::size_t>(n) % working.size()];
      lists[static_cast<std::size_t>(service)].push_back(
          makeNode(service, n / static_cast<int>(working.size())));
    }
  } else {
    for (int service : working) {
      for (int n = 0; n < kSampleNodes; ++n)
        lists[static_cast<std::size_t>(service)].push_back(makeNode(service, n));
    }
    // The first node of the first service is offered again by the next shadowsocks or SSR
    // service: the export keeps it once.
    for (int service : working) {
      const std::string& type = plans[static_cast<std::size_t>(service)].Type;
      // Service 0 is skipped so the node is not copied into its own list. With only one working
      // service, nothing is duplicated.
      if (service != 0 && (type == "shadowsocks" || type == "ssr") && !lists[0].empty()) {
        lists[static_cast<std::size_t>(service)].push_back(lists[0][0]);
        break;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    const std::string& id = plans[static_cast<std::size_t>(i)].ID;
    // The failing service gets no node list and no bandwidth entry, so any of its paths that the
    // fault does not catch gets a 404.
    if (i == failing) {
      sc.Faults.push_back(Fault{.Path = "/api/shadowsocks/" + id + "/",
                                .Status = 500,
                                .Body = R"({"message":"节点列表暂不可用"})"});
      continue;
    }
    sc.Nodes[id] = NodeList(lists[static_cast<std::size_t>(i)]);
    // Usage grows with the service index: upload is i + 1 GiB and download is 5 × (i + 1) GiB.
    sc.Bandwidth[id] = BandwidthJson(id, 1073741824LL * (i + 1), 5368709120LL * (i + 1));
  }
  return sc;
}

}  // namespace tn::testing
