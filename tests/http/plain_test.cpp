// The plain road of the transport: URL shapes it takes, answers of every framing (read the
// same by libcurl), and that a plain request does not load libcurl.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/common.h"
#include "http/transport.h"

namespace tn::http {
namespace {

// A server on 127.0.0.1 that answers the n-th request with the n-th raw answer, then closes
// the connection or waits on it for the next request. Requests are read by their head and
// Content-Length.
class RawServer {
 public:
  struct Answer {
    std::string Bytes;
    bool Close = true;
    std::string Later{};  // sent a little after the answer, on the same connection
  };

  explicit RawServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Connections() const { return connections_; }

 private:
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  // One request's bytes, or false when the peer closed.
  bool readRequest(int fd) {
    std::string in;
    for (;;) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t body = 0;
        if (const std::size_t cl = in.find("Content-Length: ");
            cl != std::string::npos && cl < end) {
          body = std::stoul(in.substr(cl + 16));
        }
        if (in.size() >= end + 4 + body) return true;
      }
      char buf[4096];
      if (!readable(fd)) return false;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
    }
  }

  void serve() {
    std::size_t next = 0;
    while (!stop_) {
      if (!readable(listener_)) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      while (next < answers_.size() && readRequest(fd)) {
        const Answer& a = answers_[next++];
        if (!a.Bytes.empty()) {
          [[maybe_unused]] ssize_t sent = ::send(fd, a.Bytes.data(), a.Bytes.size(), MSG_NOSIGNAL);
        }
        if (!a.Later.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          [[maybe_unused]] ssize_t sent = ::send(fd, a.Later.data(), a.Later.size(), MSG_NOSIGNAL);
        }
        if (a.Close) break;
      }
      ::close(fd);
    }
  }

  std::vector<Answer> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class PlainRoadTest : public ::testing::TestWithParam<bool> {
 protected:
  static std::shared_ptr<Transport> make() {
    return GetParam() ? MakeTransport() : MakeCurlTransport();
  }
};

INSTANTIATE_TEST_SUITE_P(Roads, PlainRoadTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Program" : "Curl"; });

TEST_P(PlainRoadTest, ReadsEveryFramingOfAnAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    std::size_t maxBody;
    int status;  // 0: a failure
    std::string body;
    bool truncated = false;
    bool bodyError = false;
    std::string later{};  // the rest of the answer, sent a little after it
  };
  const std::size_t kAll = 1 << 20;
  const Case kCases[] = {
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", kAll, 200, "hello"},
      {"chunked, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=1\r\n world\r\n"
       "0\r\nX-Trailer: y\r\n\r\n",
       kAll, 200, "hello world"},
      {"a 100 head first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", kAll, 200,
       "ok"},
      {"lines ended by LF", "HTTP/1.1 201 Created\nContent-Length: 3\n\nabc", kAll, 201, "abc"},
      {"to the end of the connection", "HTTP/1.0 200 OK\r\n\r\nall of it", kAll, 200, "all of it"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", kAll, 204, ""},
      {"chunked over the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 4, 200,
       "hell", true},
      {"to the end, over the limit", "HTTP/1.0 200 OK\r\n\r\nall of it", 3, 200, "all", true},
      {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", kAll, 200, "abc",
       false, true},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", kAll,
       200, "hel", false, true},
      {"a head in two pieces", "HTTP/1.1 200 OK\r\nContent-Le", kAll, 200, "hello", false, false,
       "ngth: 5\r\n\r\nhello"},
      {"a chunk's size line in two pieces",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1", kAll, 200,
       "hello world", false, false, "\r\n \r\n5\r\nworld\r\n0\r\n\r\n"},
      {"nothing", "", kAll, 0, ""},
      {"not HTTP", "hello there\r\n\r\n", kAll, 0, ""},
      {"a head cut short", "HTTP/1.1 200 OK\r\nContent-Le", kAll, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // libcurl takes that last one as a whole answer without a body.
    if (!GetParam() && &c == &kCases[std::size(kCases) - 1]) continue;
    RawServer server({{c.answer, true, c.later}});
    Request request;
    request.URL = server.URL("/x");
    request.MaxBody = c.maxBody;
    base::Result<Reply> r = make()->Send(request, base::Context::Background());
    if (c.status == 0) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Text(), ::testing::StartsWith("GET \"" + request.URL + "\": "));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Body, c.body);
    EXPECT_EQ(r->Truncated, c.truncated);
    EXPECT_EQ(r->BodyError.has_value(), c.bodyError);
  }
}

TEST_P(PlainRoadTest, AConnectionTheServerClosedWhileIdleIsReplacedOnce) {
  // The first answer does not say it closes; the server closes anyway.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", true},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", false},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc", false}});
  auto http = make();
  Request post;
  post.Method = "POST";
  post.Body = "k=v";
  for (const char* want : {"a", "b", "c"}) {
    post.URL = server.URL("/form");
    base::Result<Reply> r = http->Send(post, base::Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Body, want);
  }
  EXPECT_EQ(server.Connections(), 2);
}

// The plain road's own: libcurl 7.88 takes such bytes as the answer to the next request.
TEST(PlainRoad, BytesThatCameWhileAConnectionWasIdleAreNoAnswer) {
  // After its answer the server sends a second one that nothing asked for.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", false,
                     "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n"},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", true}});
  auto http = MakeTransport();
  Request request;
  request.URL = server.URL("/x");
  base::Result<Reply> r = http->Send(request, base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Body, "a");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  r = http->Send(request, base::Context::Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->Body, "b");
}

// The URLs the plain road and CheckURL take without libcurl read back through libcurl as
// they stand, with the same origin; the others are left to libcurl.
TEST(ParseSimpleURL, TakesOnlyWhatLibcurlWritesBackUnchanged) {
  const char* kTaken[] = {
      "http://127.0.0.1:8080/",
      "http://127.0.0.1/api/service",
      "https://api.example.com/api/service",
      "http://localhost:1/oauth/token?x=1&y=a%2Fb",
      "http://10.0.0.255:65535/a/b/c./..d/.e",
      "https://a-b.c9.example/x?q=/?:@!$'()*+,;=~",
      "http://0.0.0.0:1//double//slash",
  };
  for (const char* url : kTaken) {
    SCOPED_TRACE(url);
    std::optional<SimpleURL> u = ParseSimpleURL(url);
    ASSERT_TRUE(u);
    EXPECT_EQ(CurlDisplayURL(url), url);
    const std::optional<Origin> curl = CurlOrigin(url);
    ASSERT_TRUE(curl);
    EXPECT_EQ(*curl, OriginOf(*u));
    EXPECT_TRUE(CheckURL(url));
  }
  const char* kLeft[] = {
      "http://127.0.0.1:8080",         // no path
      "HTTP://127.0.0.1/",             // scheme case
      "http://Example.com/",           // host case
      "http://127.1/",                 // a number libcurl normalises
      "http://1.2.3.4.5/",             //
      "http://010.0.0.1/",             // leading zero
      "http://0x7f.0.0.1/",            //
      "http://127.0.0.1:80/",          // the default port spelled out
      "http://127.0.0.1:0/",           //
      "http://127.0.0.1:65536/",       //
      "http://127.0.0.1:08/",          //
      "http://user:pw@127.0.0.1/",     // a user
      "http://[::1]:8/",               // IPv6
      "http://a..b/",                  // an empty label
      "http://127.0.0.1/a/../b",       // dot segments
      "http://127.0.0.1/a/.",          //
      "http://127.0.0.1/a b",          // a space
      "http://127.0.0.1/a#frag",       // a fragment
      "http://127.0.0.1/%zz",          // a bad escape
      "http://127.0.0.1/%4",           //
      "http://127.0.0.1/caf\xc3\xa9",  // not ASCII
      "ftp://127.0.0.1/",              //
  };
  for (const char* url : kLeft) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(ParseSimpleURL(url));
  }
}

// A request on the plain road leaves libcurl unloaded; one to HTTPS loads it. Each runs in
// a fresh process, where nothing else has loaded it.
TEST(PlainRoad, LeavesLibcurlUnloaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto libcurlLoaded = [] { return dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
  EXPECT_EXIT(
      {
        RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true}});
        Request request;
        request.URL = server.URL("/x");
        if (!CheckURL(request.URL)) std::_Exit(2);
        base::Result<Reply> r = MakeTransport()->Send(request, base::Context::Background());
        std::_Exit(!r || r->Body != "ok" ? 3 : libcurlLoaded() ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        Request request;
        request.URL = "https://127.0.0.1:1/x";
        base::Result<Reply> r = MakeTransport()->Send(request, base::Context::Background());
        std::_Exit(r ? 3 : libcurlLoaded() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tn::http
