// The transport against the loopback test service.

#include "http/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"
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

// A 418 answer must come back as a successful Result that holds the status and body, not as an
// error. Three sends in a row on one transport must also come from a single client port, and the
// first request must carry no Cookie header.
TEST(Transport, AnyStatusIsAReplyAndConnectionsAreReused) {
  TestServer server(
      withFault(Fault{.Path = "/x", .Status = 418, .Body = "teapot", .ContentType = "text/plain"}));
  auto http = MakeTransport();
  for (int i = 0; i < 3; ++i) {
    base::Result<Reply> r = http->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Status, 418);
    EXPECT_EQ(r->Body, "teapot");
    EXPECT_FALSE(r->Truncated);
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The same remote port on every request means one TCP connection served all three, since a fresh
  // connection would come from a new ephemeral port.
  EXPECT_EQ(reqs[1].RemotePort, reqs[0].RemotePort);
  EXPECT_EQ(reqs[2].RemotePort, reqs[0].RemotePort);
  EXPECT_FALSE(reqs[0].HasHeader("Cookie"));
}

TEST(Transport, StopsReadingAtTheBodyLimit) {
  const std::string big(3 << 20, 'z');
  TestServer server(
      withFault(Fault{.Path = "/big", .Status = 200, .Body = big, .ContentType = "text/plain"}));
  auto http = MakeTransport();
  // The limits sit around the 3,145,728-byte body. A limit of 1000 gives 1000 bytes with Truncated
  // set. A limit of exactly the body size gives the whole body with Truncated false. One byte more
  // gives the same, so Truncated means bytes were dropped, not merely that the limit was reached.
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

TEST(Transport, RefusedConnectionIsAnErrorThatIsNoCancellation) {
  std::string url;
  {
    // The server lives only in this block, so once it is destroyed its port no longer accepts and
    // the send below meets a refused connection.
    TestServer gone;
    url = gone.BaseURL();
  }
  base::Result<Reply> r = MakeTransport()->Send(get(url + "x"), base::Context::Background());
  ASSERT_FALSE(r);
  // The error text begins with the method and the quoted URL, then a colon and the cause.
  EXPECT_THAT(r.error().Text(), StartsWith("GET \"" + url + "x\": "));
  // Find returns null when no Cancelled is in the error, so a refused connection must not look
  // like a cancellation to a caller that tests for one.
  EXPECT_EQ(r.error().Find<base::Cancelled>(), nullptr);
}

TEST(Transport, ABodyCutOffAfterTheHeadIsReportedWithWhatArrived) {
  // The server sends the head, then resets the connection after 1000 of the 100000 body bytes. The
  // send still succeeds: the status is kept, BodyError records the failure and Body holds at most
  // what arrived.
  TestServer server(withFault(
      Fault{.Path = "/cut", .Status = 200, .Body = std::string(100000, 'a'), .ResetAfter = 1000}));
  base::Result<Reply> r = MakeTransport()->Send(get(server.BaseURL() + "cut"), base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  ASSERT_TRUE(r->BodyError.has_value());
  EXPECT_LE(r->Body.size(), 1000u);
}

TEST(Transport, CancellationEndsAWaitingRequestPromptly) {
  TestServer server(withFault(Fault{.Path = "/slow", .Delay = std::chrono::seconds(10)}));
  auto http = MakeTransport();
  // The context carries this stop token and no deadline, and the canceller stops it 200 ms into a
  // 10 s server delay.
  std::stop_source stop;
  base::Context ctx{stop.get_token(), std::nullopt};
  // The stop time crosses threads as a tick count in an atomic. The canceller writes it just
  // before request_stop, and the test reads it after Send returns to measure how long Send took to
  // notice.
  std::atomic<Clock::rep> stoppedAt{0};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stoppedAt = Clock::now().time_since_epoch().count();
    stop.request_stop();
  });
  base::Result<Reply> r = http->Send(get(server.BaseURL() + "slow"), ctx);
  const auto afterStop = Clock::now() - Clock::time_point(Clock::duration(stoppedAt.load()));
  ASSERT_FALSE(r);
  const base::Cancelled* c = r.error().Find<base::Cancelled>();
  ASSERT_NE(c, nullptr);
  // DeadlineExceeded false tells a caller's stop apart from a time limit running out, which the
  // next test expects to set it.
  EXPECT_FALSE(c->DeadlineExceeded);
  // About a tenth of a second; the bound leaves room for a loaded machine.
  EXPECT_LT(afterStop, std::chrono::milliseconds(1000));
}

TEST(Transport, TimeLimitsEndASlowAnswer) {
  TestServer server(withFault(Fault{.Path = "/slow", .Delay = std::chrono::seconds(3)}));
  // Each case gives one 500 ms limit: either a transport Timeout with no context deadline, or a
  // context Deadline on a transport made with a zero Timeout.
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
    auto http = MakeTransport({.Timeout = c.transportLimit, .MaxRedirects = 10});
    base::Context ctx;
    if (c.deadline) ctx.Deadline = Clock::now() + *c.deadline;
    const auto start = Clock::now();
    base::Result<Reply> r = http->Send(get(server.BaseURL() + "slow"), ctx);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(r);
    const base::Cancelled* cancelled = r.error().Find<base::Cancelled>();
    ASSERT_NE(cancelled, nullptr) << r.error().Text();
    EXPECT_TRUE(cancelled->DeadlineExceeded);
    // 2500 ms is below the server's 3 s delay, so a pass shows that the limit ended the request,
    // not the server.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
  }
}

TEST(Transport, ManyTasksShareOneTransport) {
  Scenario sc = withFault(
      Fault{.Path = "/p", .Status = 200, .Body = "ok", .Delay = std::chrono::milliseconds(20)});
  TestServer server(sc);
  auto http = MakeTransport();
  std::vector<std::jthread> tasks;
  std::atomic<int> good{0};
  // Eight threads of ten sends each share one transport. good counts only complete, correct
  // replies and must reach 8 × 10 = 80.
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        base::Result<Reply> r =
            http->Send(get(server.BaseURL() + "p"), base::Context::Background());
        if (r && r->Status == 200 && r->Body == "ok") ++good;
      }
    });
  }
  // Destroying the jthreads joins them, so every send has finished before good is read.
  tasks.clear();
  EXPECT_EQ(good.load(), 80);
}

TEST(Transport, VerifiesCertificatesAgainstSSLCertFile) {
  TestServer server(withFault(Fault{.Path = "/x", .Status = 200, .Body = "secure"}),
                    TestServerOptions{.TLS = true});
  {
    // EnvOverride sets the variable only for its scope, and the transport is made inside that
    // scope, so this transport reads the test CA file.
    EnvOverride ca("SSL_CERT_FILE", tn::testing::TestCA().CAFile);
    base::Result<Reply> r = MakeTransport()->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Body, "secure");
  }
  {
    // With both SSL_CERT_FILE and SSL_CERT_DIR unset, the server's certificate must be refused as
    // UntrustedCertificate, an error kept distinct from cancellation.
    EnvOverride ca("SSL_CERT_FILE", std::nullopt);
    EnvOverride dir("SSL_CERT_DIR", std::nullopt);
    base::Result<Reply> r = MakeTransport()->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), HasSubstr("certificate"));
    EXPECT_NE(r.error().Find<base::UntrustedCertificate>(), nullptr);
    EXPECT_EQ(r.error().Find<base::Cancelled>(), nullptr);
  }
}

// Each of the concurrent tasks below runs on a handle (and TLS context) of its own, and every
// one trusts the CA file. A file that cannot be used fails as an untrusted certificate.
TEST(Transport, TrustsTheCaFileOnEveryConnectionAndRefusesAnUnusableOne) {
  TestServer server(withFault(Fault{.Path = "/x", .Status = 200, .Body = "secure",
                                    .Delay = std::chrono::milliseconds(20)}),
                    TestServerOptions{.TLS = true});
  {
    EnvOverride ca("SSL_CERT_FILE", tn::testing::TestCA().CAFile);
    auto http = MakeTransport();
    std::atomic<int> good{0};
    {
      // The vector is scoped so that its jthreads join before good is read; 4 threads × 3 sends =
      // 12.
      std::vector<std::jthread> tasks;
      for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&] {
          for (int i = 0; i < 3; ++i) {
            base::Result<Reply> r =
                http->Send(get(server.BaseURL() + "x"), base::Context::Background());
            if (r && r->Body == "secure") ++good;
          }
        });
      }
    }
    EXPECT_EQ(good.load(), 12);
    // A transport made afterwards, with the same file, trusts it too.
    base::Result<Reply> r = MakeTransport()->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
  }

  // Three CA files that cannot be used: one that does not exist, one that is empty, and one that
  // holds text with no certificate. Each must surface as UntrustedCertificate rather than as
  // another kind of error.
  tn::testing::TempDir dir;
  tn::testing::WriteFile(dir / "empty.pem", "");
  tn::testing::WriteFile(dir / "text.pem", "not a certificate\n");
  for (const std::filesystem::path& file :
       {dir / "missing.pem", dir / "empty.pem", dir / "text.pem"}) {
    SCOPED_TRACE(file.filename().string());
    EnvOverride ca("SSL_CERT_FILE", file.string());
    base::Result<Reply> r = MakeTransport()->Send(get(server.BaseURL() + "x"), base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Find<base::UntrustedCertificate>(), nullptr) << r.error().Text();
  }
}

TEST(Transport, ReadsItsEnvironmentOnceWhenMade) {
  TestServer secure(withFault(Fault{.Path = "/x", .Status = 200, .Body = "secure"}),
                    TestServerOptions{.TLS = true});
  TestServer proxy(withFault(Fault{.Path = "*", .Status = 200, .Body = "via proxy"}));
  const std::string outside = "http://proxied.invalid/x";  // never resolves without the proxy

  EnvOverride noProxy("NO_PROXY", std::nullopt);
  EnvOverride noProxyLower("no_proxy", std::nullopt);
  std::shared_ptr<Transport> http;
  {
    EnvOverride ca("SSL_CERT_FILE", tn::testing::TestCA().CAFile);
    EnvOverride viaProxy("http_proxy", proxy.BaseURL());
    // The CA file and http_proxy exist only while this transport is made, and every send below
    // runs after both are restored.
    http = MakeTransport();
  }
  base::Result<Reply> r = http->Send(get(secure.BaseURL() + "x"), base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  r = http->Send(get(outside), base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Body, "via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // A proxied request carries the absolute URL as its target, so the proxy records all of outside
  // as its path.
  EXPECT_EQ(proxy.Requests()[0].Path, outside);
  // An address goes through the proxy as a name does; loopback never does.
  const std::string address = "http://192.0.2.1:9/x";  // TEST-NET-1: nothing answers there
  r = http->Send(get(address), base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Body, "via proxy");
  // A request to the proxy's own loopback URL is sent directly, so the proxy records the plain
  // path "/direct" rather than an absolute URL.
  r = http->Send(get(proxy.BaseURL() + "direct"), base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(proxy.Requests().size(), 3u);
  EXPECT_EQ(proxy.Requests()[1].Path, address);
  EXPECT_EQ(proxy.Requests()[2].Path, "/direct");

  // Set after the transport was made: not seen.
  std::shared_ptr<Transport> direct;
  {
    EnvOverride none("http_proxy", std::nullopt);
    EnvOverride all("all_proxy", std::nullopt);
    EnvOverride allUpper("ALL_PROXY", std::nullopt);
    direct = MakeTransport();
  }
  EnvOverride late("http_proxy", proxy.BaseURL());
  // outside resolves only through the proxy. With no proxy the send fails, and the proxy's request
  // count stays at three.
  EXPECT_FALSE(direct->Send(get(outside), base::Context::Background()));
  EXPECT_EQ(proxy.Requests().size(), 3u);

  // A lookup of the caller's replaces the process environment.
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "SSL_CERT_FILE") return tn::testing::TestCA().CAFile;
    return std::nullopt;
  };
  // The process has no SSL_CERT_FILE here, so success can only come from the lookup's answer,
  // which the transport reads in place of the environment.
  EnvOverride noCA("SSL_CERT_FILE", std::nullopt);
  r = MakeTransport({.Getenv = lookup})->Send(get(secure.BaseURL() + "x"), base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Body, "secure");
}

// Redirects are followed only when scheme, host text and port all stay the same, and the
// Authorization header then reaches the target. A different host name for the same address,
// another port, or https to http is refused with an error naming both origins, and the target is
// never requested.
TEST(Transport, FollowsRedirectsOnlyWithinTheOrigin) {
  TestServer server;
  TestServer otherPort(withFault(Fault{.Path = "*", .Status = 200, .Body = "elsewhere"}));
  TestServer secure(Scenario{}, TestServerOptions{.TLS = true});
  EnvOverride ca("SSL_CERT_FILE", tn::testing::TestCA().CAFile);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
  server.Update([&](Scenario& sc) {
    sc.Faults = {
        Fault{.Path = "/same", .Status = 302, .Location = server.BaseURL() + "end"},
        Fault{.Path = "/relative", .Status = 301, .Location = "/end"},
        Fault{.Path = "/host", .Status = 302, .Location = server.LocalhostURL() + "end"},
        Fault{.Path = "/port", .Status = 307, .Location = otherPort.BaseURL() + "end"},
        Fault{.Path = "/end", .Status = 200, .Body = "end"},
    };
  });
  secure.Update([&](Scenario& sc) {
    sc.Faults = {Fault{.Path = "/down", .Status = 302, .Location = server.BaseURL() + "end"}};
  });
  struct Case {
    std::string start;
    std::string refusal;  // empty: followed to "end"
  };
  const Case kCases[] = {
      {server.BaseURL() + "same", ""},
      {server.BaseURL() + "relative", ""},
      {server.BaseURL() + "host",
       "拒绝从 " + origin + " 重定向到另一个源 http://localhost:" + std::to_string(server.Port())},
      {server.BaseURL() + "port", "拒绝从 " + origin + " 重定向到另一个源 http://127.0.0.1:" +
                                      std::to_string(otherPort.Port())},
      {secure.BaseURL() + "down",
       "拒绝从 https://127.0.0.1:" + std::to_string(secure.Port()) + " 重定向到另一个源 " + origin},
  };
  auto http = MakeTransport();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start);
    server.ClearRecord();
    // A bearer token goes with each start so the test can see whether it reached "/end".
    base::Result<Reply> r = http->Send(get(c.start, "tok-secret"), base::Context::Background());
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->Body, "end");
      auto ends = server.Requests("/end");
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0].Header("Authorization"), "Bearer tok-secret");
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Text(), HasSubstr(c.refusal));
      EXPECT_TRUE(server.Requests("/end").empty());
    }
  }
  // The 307 to another port is refused before any request is made, so that server never receives
  // the token.
  EXPECT_TRUE(otherPort.Requests().empty());
}

TEST(Transport, APostRedirectedWithinTheOriginKeepsOrDropsItsBodyByStatus) {
  TestServer server;
  auto http = MakeTransport();
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server.Update([&](Scenario& sc) {
      sc.Faults = {Fault{.Path = "/form", .Status = status, .Location = server.BaseURL() + "end"},
                   Fault{.Path = "/end", .Status = 200, .Body = "end"}};
    });
    server.ClearRecord();
    Request post = get(server.BaseURL() + "form");
    post.Method = "POST";
    post.Body = "a=1";
    post.Headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    base::Result<Reply> r = http->Send(post, base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    auto ends = server.Requests("/end");
    ASSERT_EQ(ends.size(), 1u);
    // For 301, 302 and 303 the redirected request becomes a GET without a body. 307 and 308, the
    // only statuses here at or above 307, keep POST and the body "a=1".
    const bool kept = status >= 307;
    EXPECT_EQ(ends[0].Method, kept ? "POST" : "GET");
    EXPECT_EQ(ends[0].Body, kept ? "a=1" : "");
  }
}

TEST(Transport, GivesUpAfterTenRedirects) {
  TestServer server;
  server.Update([&](Scenario& sc) {
    sc.Faults = {Fault{.Path = "/loop", .Status = 302, .Location = server.BaseURL() + "loop"}};
  });
  base::Result<Reply> r = MakeTransport()->Send(get(server.BaseURL() + "loop"), base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Text(), HasSubstr("重定向超过 10 次"));
  // 11 is the first request plus the ten redirects that were followed. The eleventh redirect ends
  // the send with the error.
  EXPECT_EQ(server.Requests().size(), 11u);
}

TEST(CheckURL, RejectsWhatCannotBeParsed) {
  EXPECT_TRUE(CheckURL("https://api.example.com/api/service"));
  base::Status bad = CheckURL("http://[::1/x");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), StartsWith("parse \"http://[::1/x\": "));
}

TEST(Transport, AResponseHeadOverTheLimitIsAClearError) {
  std::vector<std::pair<std::string, std::string>> many;
  // 120 values of 1000 bytes come to 120,000 bytes before the names, above the 100 KiB (102,400
  // bytes) that the message states. The other case is a single 2 MiB value.
  for (int i = 0; i < 120; ++i)
    many.emplace_back("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case kCases[] = {
      {"one 2 MiB header", {{"X-Big", std::string(2 << 20, 'a')}}},
      {"many headers", many},
  };
  auto http = MakeTransport();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestServer server(
        withFault(Fault{.Path = "/h", .Status = 200, .Body = "x", .Headers = c.headers}));
    base::Result<Reply> r = http->Send(get(server.BaseURL() + "h"), base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "GET \"" + server.BaseURL() + "h\": 响应头过大（超过 100 KiB）");
  }
}

TEST(Transport, RefusesAHeaderThatWouldBreakItsLine) {
  TestServer server;
  auto http = MakeTransport();
  // The length 5 keeps the embedded NUL and the "x" after it, since a string built from the
  // literal alone would end at the NUL.
  for (const std::string& value : {std::string("tok\r\nX-Injected: yes"),
                                   std::string("tok\nX-Injected: yes"), std::string("tok\0x", 5)}) {
    SCOPED_TRACE(value);
    base::Result<Reply> r =
        http->Send(get(server.BaseURL() + "x", value), base::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), HasSubstr("请求头含有回车、换行或空字符，未发送"));
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(IsBearerToken, AllowsOnlyTheTokenAlphabet) {
  // Accepted tokens use letters, digits and - . _ ~ + /, with '=' only as trailing padding after
  // at least one other character. Rejected ones include the empty string, padding alone or in the
  // middle, whitespace, control characters, quotes, commas and non-ASCII letters.
  for (const char* good : {"tok-1", "a.b_c~d+e/f", "abc==", "Zz09", "x="}) {
    EXPECT_TRUE(IsBearerToken(good)) << good;
  }
  for (const char* bad :
       {"", "=", "==", "a=b", "tok 1", "tok\r\nX: y", "tok\t", "t\"k", "t,k", "tök", "a==b"}) {
    EXPECT_FALSE(IsBearerToken(bad)) << bad;
  }
}

}  // namespace
}  // namespace tn::http
