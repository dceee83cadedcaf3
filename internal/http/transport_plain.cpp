// HTTP/1.1 over a socket of its own, for plain requests straight to an address: the test and
// demo services, and any service on this machine. A one-shot export that talks only to such
// an address never loads libcurl and its thirty-odd libraries.
//
// What it sends is what libcurl sends for the same request: "Host" and "Accept: */*" unless
// given, the caller's headers in their order, and for a request with a body "Content-Length"
// and, unless given, the form content type. It reads any status, a head of at most 100 KiB,
// and a body by length, in chunks or to the end of the connection. Connections are kept for
// the next request to the same address; one that the server closed while idle is replaced
// once, as libcurl does.

#include "http/plain.h"

#ifdef _WIN32

namespace tn::http {
std::unique_ptr<Transport> MakePlainTransport(const TransportOptions&, HandOver) { return nullptr; }
}  // namespace tn::http

#else

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "http/common.h"

namespace tn::http {
namespace {

using namespace std::string_view_literals;
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr std::size_t kMaxHeadBytes = 100 * 1024;
constexpr char kHeadTooLarge[] = "响应头过大（超过 100 KiB）";
constexpr std::size_t kMaxIdle = 8;
constexpr std::size_t kReadSize = 64 * 1024;

std::string errnoText(int err) { return std::error_code(err, std::system_category()).message(); }

// What waiting on a socket came to.
using Outcome = Round::End;

// Waits until `fd` is ready for `events` (or in error), the caller cancels, or the deadline
// passes. Cancellation is seen within a tenth of a second.
Outcome waitFor(int fd, short events, const base::Context& ctx, Deadline deadline) {
  for (;;) {
    if (ctx.Cancelled()) return Outcome::Cancelled;
    auto slice = kPollSlice;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) return Outcome::TimedOut;
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n > 0) return Outcome::Done;
    if (n < 0 && errno != EINTR) return Outcome::Failed;
  }
}

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Socket() { reset(); }
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The result of one step; `detail` says what failed.
struct Step {
  Outcome outcome = Outcome::Done;
  std::string detail;
  static Step Fail(std::string detail) { return {Outcome::Failed, std::move(detail)}; }
  bool ok() const { return outcome == Outcome::Done; }
};

Step connectTo(const sockaddr* addr, socklen_t len, Socket& out, const base::Context& ctx,
               Deadline deadline) {
  Socket s(::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s) return Step::Fail(errnoText(errno));
  const int one = 1;
  ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(s.fd(), addr, len) != 0) {
    if (errno != EINPROGRESS) return Step::Fail(errnoText(errno));
    if (Outcome o = waitFor(s.fd(), POLLOUT, ctx, deadline); o != Outcome::Done) {
      return {o, o == Outcome::Failed ? errnoText(errno) : ""};
    }
    int err = 0;
    socklen_t errLen = sizeof err;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
    if (err != 0) return Step::Fail(errnoText(err));
  }
  out = std::move(s);
  return {};
}

// A new connection to host:port; localhost is tried as 127.0.0.1, then as ::1.
Step connectHost(std::string_view host, std::uint16_t port, Socket& out, const base::Context& ctx,
                 Deadline deadline) {
  Step last;
  const std::string_view v4 = host == "localhost" ? "127.0.0.1"sv : host;
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(v4).c_str(), &a4.sin_addr) == 1) {
    last = connectTo(reinterpret_cast<const sockaddr*>(&a4), sizeof a4, out, ctx, deadline);
    if (last.outcome != Outcome::Failed || host != "localhost") {
      if (last.outcome == Outcome::Failed) {
        last.detail = fmt::format("无法连接到 {} 端口 {}：{}", host, port, last.detail);
      }
      return last;
    }
  }
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(port);
  a6.sin6_addr = in6addr_loopback;
  Step second = connectTo(reinterpret_cast<const sockaddr*>(&a6), sizeof a6, out, ctx, deadline);
  if (second.outcome == Outcome::Failed) {
    second.detail = fmt::format("无法连接到 {} 端口 {}：{}", host, port, last.detail);
  }
  return second;
}

Step sendAll(int fd, std::string_view data, const base::Context& ctx, Deadline deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Outcome o = waitFor(fd, POLLOUT, ctx, deadline); o != Outcome::Done) return {o, ""};
      continue;
    }
    return Step::Fail(fmt::format("发送失败：{}", errnoText(errno)));
  }
  return {};
}

// Bytes from a connection, read as they come, with what has been read and not used yet.
class Input {
 public:
  Input(int fd, const base::Context& ctx, Deadline deadline)
      : fd_(fd), ctx_(ctx), deadline_(deadline) {}

  // Reads more bytes behind the unused ones. `eof` is set when the peer closed.
  Step more() {
    if (pos_ > 0 && pos_ == buf_.size()) {
      buf_.clear();
      pos_ = 0;
    }
    for (;;) {
      // Only the bytes received are written: room that is never filled is never touched.
      ssize_t n = 0;
      // The callback's size argument is not used: when the string grows, this library passes
      // its new capacity there, not the size asked for.
      const std::size_t had = buf_.size();
      buf_.resize_and_overwrite(had + kReadSize, [&](char* p, std::size_t) {
        n = ::recv(fd_, p + had, kReadSize, 0);
        return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      });
      if (n > 0) {
        total_ += static_cast<std::size_t>(n);
        return {};
      }
      if (n == 0) {
        eof = true;
        return {};
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Step::Fail(fmt::format("接收失败：{}", errnoText(errno)));
      }
      if (Outcome o = waitFor(fd_, POLLIN, ctx_, deadline_); o != Outcome::Done) return {o, ""};
    }
  }

  std::string_view unused() const { return std::string_view(buf_).substr(pos_); }
  void use(std::size_t n) { pos_ += n; }
  std::size_t total() const { return total_; }
  bool eof = false;

 private:
  int fd_;
  const base::Context& ctx_;
  Deadline deadline_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t total_ = 0;
};

// What the head of an answer says.
struct Head {
  int status = 0;
  bool http11 = false;
  bool close = false;
  bool chunked = false;
  std::optional<std::size_t> length;
  std::string location;
};

// Reads "HTTP/1.x NNN reason" and the header lines of one head; `text` holds its lines
// without the blank line that ends it.
std::optional<std::string> parseHead(std::string_view text, Head& head) {
  std::size_t eol = text.find('\n');
  std::string_view line = text.substr(0, eol);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || (line[7] != '0' && line[7] != '1') ||
      line[8] != ' ' || (line.size() > 12 && line[12] != ' ')) {
    return "服务器的响应不是 HTTP/1.x";
  }
  head.http11 = line[7] == '1';
  head.close = !head.http11;
  for (int i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return "服务器的响应不是 HTTP/1.x";
    head.status = head.status * 10 + (line[i] - '0');
  }
  while (eol != text.npos) {
    const std::size_t start = eol + 1;
    eol = text.find('\n', start);
    line = text.substr(start, eol == text.npos ? text.npos : eol - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == line.npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (base::EqualFold(name, "Content-Length")) {
      std::size_t n = 0;
      if (value.empty() || value.size() > 15 ||
          value.find_first_not_of("0123456789") != value.npos) {
        return "响应的 Content-Length 无效";
      }
      for (char c : value) n = n * 10 + static_cast<std::size_t>(c - '0');
      if (head.length && *head.length != n) return "响应的 Content-Length 无效";
      head.length = n;
    } else if (base::EqualFold(name, "Transfer-Encoding")) {
      std::string_view last =
          value.substr(value.rfind(',') == value.npos ? 0 : value.rfind(',') + 1);
      while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
      head.chunked = base::EqualFold(last, "chunked");
    } else if (base::EqualFold(name, "Connection")) {
      const std::string lower = base::AsciiLower(value);
      if (lower.find("close") != lower.npos) head.close = true;
      if (!head.http11 && lower.find("keep-alive") != lower.npos) head.close = false;
    } else if (base::EqualFold(name, "Location")) {
      head.location = std::string(value);
    }
  }
  return std::nullopt;
}

// One request and its answer.
struct Answer {
  Outcome outcome = Outcome::Done;
  std::string detail;
  bool headDone = false;  // a failure after this is a failure of the body
  bool answered = false;  // any byte of the answer arrived
  Head head;
  std::string body;
  bool truncated = false;
  bool reusable = false;
};

class Exchange {
 public:
  Exchange(int fd, std::size_t maxBody, const base::Context& ctx, Deadline deadline)
      : in_(fd, ctx, deadline), max_(maxBody) {}

  Answer run(bool head) {
    readHead();
    if (answer_.outcome != Outcome::Done) return std::move(answer_);
    answer_.headDone = true;
    const int status = answer_.head.status;
    if (head || status == 204 || status == 304) {
      answer_.reusable = in_.unused().empty();
    } else if (answer_.head.chunked) {
      readChunked();
    } else if (answer_.head.length) {
      readLength(*answer_.head.length);
    } else {
      readToEnd();
    }
    if (answer_.outcome == Outcome::Done && answer_.head.close) answer_.reusable = false;
    return std::move(answer_);
  }

 private:
  bool fail(Step step) {
    answer_.outcome = step.outcome;
    answer_.detail = std::move(step.detail);
    return false;
  }

  // More bytes, or false when none can come (the answer's outcome then says why).
  bool more(const char* whenClosed) {
    Step step = in_.more();
    answer_.answered = answer_.answered || in_.total() > 0;
    if (!step.ok()) return fail(std::move(step));
    if (in_.eof) return fail(Step::Fail(whenClosed));
    return true;
  }

  // Heads of 1xx answers are skipped; their bytes count toward the limit.
  void readHead() {
    std::size_t headBytes = 0;
    for (;;) {
      std::size_t scanned = 0;
      for (;;) {
        const std::string_view buf = in_.unused();
        std::size_t end = buf.npos;
        for (std::size_t i = scanned; i < buf.size(); ++i) {
          if (buf[i] != '\n') continue;
          if (i + 1 < buf.size() && buf[i + 1] == '\n') {
            end = i + 2;
            break;
          }
          if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
            end = i + 3;
            break;
          }
        }
        if (end != buf.npos) {
          if (headBytes + end > kMaxHeadBytes) return (void)fail(Step::Fail(kHeadTooLarge));
          headBytes += end;
          answer_.head = Head{};
          if (std::optional<std::string> bad = parseHead(buf.substr(0, end), answer_.head)) {
            return (void)fail(Step::Fail(*bad));
          }
          in_.use(end);
          break;
        }
        if (headBytes + buf.size() > kMaxHeadBytes) return (void)fail(Step::Fail(kHeadTooLarge));
        scanned = buf.size() >= 2 ? buf.size() - 2 : 0;
        if (!more(in_.total() == 0 ? "服务器未作应答就关闭了连接" : "响应头不完整")) return;
      }
      const int status = answer_.head.status;
      if (status < 100 || status >= 200 || status == 101) return;
    }
  }

  // Keeps at most the body limit; true while more is wanted.
  bool keep(std::string_view bytes) {
    const std::size_t room = max_ - std::min(max_, answer_.body.size());
    if (bytes.size() > room) {
      answer_.body.append(bytes.substr(0, room));
      answer_.truncated = true;
      return false;
    }
    answer_.body.append(bytes);
    return true;
  }

  void readLength(std::size_t length) {
    // Room for the whole announced body at once: growing by doubling copies a big node list
    // several times into memory that is fresh each time.
    answer_.body.reserve(std::min(length, max_));
    std::size_t left = length;
    for (;;) {
      const std::string_view buf = in_.unused().substr(0, left);
      in_.use(buf.size());
      left -= buf.size();
      if (!keep(buf)) return;
      if (left == 0) break;
      if (!more(fmt::format("连接在响应结束前断开，还差 {} 字节", left).c_str())) return;
    }
    answer_.reusable = in_.unused().empty();
  }

  void readToEnd() {
    for (;;) {
      const std::string_view buf = in_.unused();
      in_.use(buf.size());
      if (!keep(buf)) return;
      Step step = in_.more();
      if (!step.ok()) return (void)fail(std::move(step));
      if (in_.eof) return;
    }
  }

  // One line of the chunked framing, without its end.
  std::optional<std::string> line() {
    std::size_t scanned = 0;
    for (;;) {
      const std::string_view buf = in_.unused();
      const std::size_t nl = buf.find('\n', scanned);
      if (nl != buf.npos) {
        std::string out(buf.substr(0, nl));
        if (!out.empty() && out.back() == '\r') out.pop_back();
        in_.use(nl + 1);
        return out;
      }
      if (buf.size() > 4096) {
        fail(Step::Fail("分块编码的响应格式错误"));
        return std::nullopt;
      }
      scanned = buf.size();
      if (!more("连接在响应结束前断开")) return std::nullopt;
    }
  }

  void readChunked() {
    for (;;) {
      std::optional<std::string> sizeLine = line();
      if (!sizeLine) return;
      std::string_view digits = *sizeLine;
      digits = digits.substr(0, digits.find_first_of("; \t"));
      std::size_t size = 0;
      if (digits.empty() || digits.size() > 15)
        return (void)fail(Step::Fail("分块编码的响应格式错误"));
      for (char c : digits) {
        const int v = base::HexValue(c);
        if (v < 0) return (void)fail(Step::Fail("分块编码的响应格式错误"));
        size = size * 16 + static_cast<std::size_t>(v);
      }
      if (size == 0) break;
      for (std::size_t left = size; left > 0;) {
        if (in_.unused().empty() && !more("连接在响应结束前断开")) return;
        const std::string_view buf = in_.unused().substr(0, left);
        in_.use(buf.size());
        left -= buf.size();
        if (!keep(buf)) return;
      }
      std::optional<std::string> end = line();
      if (!end) return;
      if (!end->empty()) return (void)fail(Step::Fail("分块编码的响应格式错误"));
    }
    for (;;) {  // trailer lines, up to the blank one
      std::optional<std::string> trailer = line();
      if (!trailer) return;
      if (trailer->empty()) break;
    }
    answer_.reusable = in_.unused().empty();
  }

  Input in_;
  std::size_t max_;
  Answer answer_;
};

bool hasHeader(const std::vector<std::pair<std::string, std::string> >& headers,
               std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return base::EqualFold(h.first, name); });
}

std::string requestText(const Hop& hop, const SimpleURL& u) {
  std::string out = fmt::format("{} {} HTTP/1.1\r\n", hop.Method, u.Target);
  if (!hasHeader(hop.Headers, "Host")) {
    out += u.Port == 80 ? fmt::format("Host: {}\r\n", u.Host)
                        : fmt::format("Host: {}:{}\r\n", u.Host, u.Port);
  }
  if (!hasHeader(hop.Headers, "Accept")) out += "Accept: */*\r\n";
  for (const auto& [name, value] : hop.Headers) out += fmt::format("{}: {}\r\n", name, value);
  if (hop.Method != "GET" && hop.Method != "HEAD") {
    if (!hasHeader(hop.Headers, "Content-Length")) {
      out += fmt::format("Content-Length: {}\r\n", hop.Body.size());
    }
    if (!hasHeader(hop.Headers, "Content-Type")) {
      out += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
  }
  out += "\r\n";
  if (hop.Method != "GET" && hop.Method != "HEAD") out += hop.Body;
  return out;
}

class PlainTransport final : public Transport {
 public:
  PlainTransport(const TransportOptions& options, HandOver handOver)
      : options_(options), handOver_(std::move(handOver)) {}

  ~PlainTransport() override = default;

  base::Result<Reply> Send(const Request& request, const base::Context& ctx) override {
    // The road is chosen for URLs of the plain shape, which read back as they stand.
    const std::string& shown = request.URL;
    auto fail = [&](const std::string& what) {
      return base::Fail(fmt::format("{} \"{}\": {}", request.Method, shown, what));
    };
    if (BreaksHeaderLine(request.Method) || request.Method.find(' ') != std::string::npos) {
      return fail("请求方法无效，未发送");
    }
    const std::optional<SimpleURL> first = ParseSimpleURL(request.URL);
    if (!first) return fail("不是普通 HTTP 地址");

    Road road;
    road.Send = [&](const Hop& hop, int redirects, const Deadlines& deadlines) {
      Round round;
      const std::optional<SimpleURL> u = ParseSimpleURL(hop.URL);
      if (!u) {
        // A redirect within the origin to a URL of another shape: libcurl takes it from here.
        Request rest{hop.Method, hop.URL, hop.Headers, hop.Body, request.MaxBody};
        base::Context left = ctx;
        left.Deadline = deadlines.Any;
        round.Final = handOver_(rest, left, options_.MaxRedirects - redirects);
        return round;
      }
      Answer answer = exchange(hop, *u, request.MaxBody, ctx, deadlines.Any);
      round.Outcome = answer.outcome;
      round.Status = answer.head.status;
      round.Body = std::move(answer.body);
      round.Truncated = answer.truncated;
      round.BodyFailed = answer.outcome == Outcome::Failed && answer.headDone;
      round.Detail = std::move(answer.detail);
      round.Location = std::move(answer.head.location);
      return round;
    };
    road.Resolve = [](const Hop& hop, const std::string& location) {
      return resolve(hop.URL, *ParseSimpleURL(hop.URL), location);
    };
    road.OriginOf = [](const std::string& url) {
      const std::optional<SimpleURL> u = ParseSimpleURL(url);
      return u ? std::optional<Origin>(OriginOf(*u)) : CurlOrigin(url);
    };
    return Follow(request, ctx, options_, shown, OriginOf(*first), road);
  }

 private:
  // A redirect's target as a whole URL: one of the plain shape as it stands, a path on the
  // same origin, anything else read by libcurl.
  static std::optional<std::string> resolve(const std::string& url, const SimpleURL& from,
                                            const std::string& location) {
    if (ParseSimpleURL(location)) return location;
    if (location.starts_with('/') && !location.starts_with("//")) {
      std::string whole = OriginText(OriginOf(from)) + location;
      if (ParseSimpleURL(whole)) return whole;
    }
    return CurlResolve(url, location);
  }

  Answer exchange(const Hop& hop, const SimpleURL& u, std::size_t maxBody, const base::Context& ctx,
                  Deadline deadline) {
    const std::string key = fmt::format("{}:{}", u.Host, u.Port);
    const std::string text = requestText(hop, u);
    for (int attempt = 0;; ++attempt) {
      Socket s = attempt == 0 ? takeIdle(key) : Socket();
      const bool reused = static_cast<bool>(s);
      if (!s) {
        Step step = connectHost(u.Host, u.Port, s, ctx, deadline);
        if (!step.ok()) {
          Answer failed;
          failed.outcome = step.outcome;
          failed.detail = std::move(step.detail);
          return failed;
        }
      }
      Answer answer;
      if (Step step = sendAll(s.fd(), text, ctx, deadline); !step.ok()) {
        answer.outcome = step.outcome;
        answer.detail = std::move(step.detail);
      } else {
        answer = Exchange(s.fd(), maxBody, ctx, deadline).run(hop.Method == "HEAD");
      }
      // A kept connection the server has closed meanwhile fails before any answer: once more
      // on a new one.
      if (reused && answer.outcome == Outcome::Failed && !answer.answered) continue;
      if (answer.outcome == Outcome::Done && answer.reusable && !answer.truncated) {
        putIdle(key, std::move(s));
      }
      return answer;
    }
  }

  // A kept connection to `key`. One with anything to read while idle (the server closed it,
  // or sent what no request asked for) is dropped: its bytes must not pass for an answer.
  Socket takeIdle(const std::string& key) {
    std::lock_guard lock(mu_);
    for (auto it = idle_.rbegin(); it != idle_.rend();) {
      if (it->first != key) {
        ++it;
        continue;
      }
      Socket s = std::move(it->second);
      it = std::make_reverse_iterator(idle_.erase(std::next(it).base()));
      pollfd p{s.fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) return s;
    }
    return {};
  }

  void putIdle(const std::string& key, Socket s) {
    std::lock_guard lock(mu_);
    if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
    idle_.emplace_back(key, std::move(s));
  }

  TransportOptions options_;
  HandOver handOver_;
  std::mutex mu_;
  std::vector<std::pair<std::string, Socket> > idle_;  // oldest first
};

}  // namespace

std::unique_ptr<Transport> MakePlainTransport(const TransportOptions& options, HandOver handOver) {
  return std::make_unique<PlainTransport>(options, std::move(handOver));
}

}  // namespace tn::http

#endif
