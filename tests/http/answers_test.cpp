// The transport against raw answers of every framing.

#include <arpa/inet.h>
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

#include "http/transport.h"

namespace tn::http {
namespace {

// A server on 127.0.0.1 that answers the n-th request with the n-th raw answer, then closes
// the connection or waits on it for the next request. Requests are read by their head and
// Content-Length.
class RawServer {
 public:
  // One scripted reply: Bytes is sent as soon as a full request arrives, and Close decides whether
  // the connection ends after it.
  struct Answer {
    std::string Bytes;
    bool Close = true;
    std::string Later{};  // sent a little after the answer, on the same connection
  };

  // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back into a.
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
    // The thread reads answers_, stop_ and connections_, so those fields must be set before it
    // starts.
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ comes before join, since serve and readable only check it between 50 ms polls.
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
  // Polls in 50 ms slices so that a stop request ends the wait; it returns false only once stop_
  // is set.
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  // One request's bytes, or false when the peer closed.
  bool readRequest(int fd) {
    // Bytes are gathered until the head's blank line, plus as many body bytes as a Content-Length
    // header before that line states. For example, with "Content-Length: 3" and the body "k=v", it
    // returns once in.size() reaches end + 4 + 3.
    std::string in;
    for (;;) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t body = 0;
        if (const std::size_t cl = in.find("Content-Length: ");
            cl != std::string::npos && cl < end) {
          // 16 is the length of "Content-Length: "; stoul stops at the "\r" after the digits.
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
    // next is shared by all connections, so answers go out in request order whichever connection
    // carries them.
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
          // The 30 ms pause makes Later likely to arrive as a separate read, after the client has
          // already seen Bytes.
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

TEST(TransportAnswers, ReadsEveryFramingOfAnAnswer) {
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
  // 1 << 20 = 1048576, far above any case's body, so only the cases that pass a small limit get
  // cut.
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
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server with a single answer that closes the connection, so a body
    // without length runs to the close.
    RawServer server({{c.answer, true, c.later}});
    Request request;
    request.URL = server.URL("/x");
    request.MaxBody = c.maxBody;
    base::Result<Reply> r = MakeTransport()->Send(request, base::Context::Background());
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

// The first answer has Close set, so the server drops that connection while the client holds it
// idle. The second request must notice this and reconnect, and the third reuses that new
// connection. That gives exactly 2 connections.
TEST(TransportAnswers, AConnectionTheServerClosedWhileIdleIsReplacedOnce) {
  // The first answer does not say it closes; the server closes anyway.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", true},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb", false},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc", false}});
  auto http = MakeTransport();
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

}  // namespace
}  // namespace tn::http
