// The libcurl transport. Each request runs on an easy handle attached to its own multi
// handle, so the wait loop can wake up at once when the caller cancels. Pairs are pooled:
// a pair keeps its connections alive for the next request. TLS sessions and DNS answers are
// shared between all pairs through one share object. (Sharing the connection cache itself
// between threads is unsafe in libcurl 7.x, so each pair keeps its own.)

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "http/common.h"
#include "http/transport.h"

namespace tn::http {
namespace {

using namespace std::string_view_literals;

using Clock = std::chrono::steady_clock;

// At most eight handle pairs are kept idle. A pair released beyond that is destroyed, along with
// its open connections.
constexpr std::size_t kMaxIdleHandles = 8;
// This is the longest wait in curl_multi_poll between checks of cancellation and the deadline.
constexpr auto kPollSlice = std::chrono::milliseconds(100);

// libcurl, initialised once per process before its first use; empty when that failed.
const std::string& curlProblem() {
  // The function-local static runs curl_global_init once, on the first call, under the C++ rules
  // for static initialisation. The result is kept, so a failure is never retried.
  static const std::string problem =
      curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? "" : "libcurl 初始化失败";
  return problem;
}

// The first of the variables that is set, or "".
std::string firstSet(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  // The names are tried in the order given. With ProcessEnvironment, an empty lowercase variable
  // counts as unset, so the uppercase one after it is used.
  for (std::string_view name : names) {
    if (std::optional<std::string> v = env(name)) return *v;
  }
  return {};
}

std::optional<Origin> originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = Origin{base::AsciiLower(scheme), base::AsciiLower(host), port};
    }
    // curl_free accepts null, so every part is freed even when the && chain above stopped early.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// A URL for messages: user name and password taken out.
std::string displayURL(const std::string& url) {
  // If libcurl cannot allocate the handle or parse the URL, the URL is returned as given.
  CURLU* u = curl_url();
  if (u == nullptr) return url;
  std::string out = url;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    // Setting a part to null clears it; the URL is then rebuilt without it.
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    char* clean = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &clean, 0) == CURLUE_OK) out = clean;
    curl_free(clean);
  }
  curl_url_cleanup(u);
  return out;
}

// Serialises access to the shared TLS sessions and DNS cache.
class Share {
 public:
  // If global init failed or no share could be made, share_ stays null, and Send then refuses
  // every request. The lock callbacks reach this object through USERDATA, so it is neither copied
  // nor moved.
  Share() {
    if (!curlProblem().empty()) return;
    share_ = curl_share_init();
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Share() {
    if (share_ != nullptr) curl_share_cleanup(share_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  CURLSH* get() const { return share_; }

 private:
  // libcurl calls lock and unlock around each access to shared data. Each kind of data has its own
  // mutex, and the access mode is ignored, so readers also exclude each other.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutex(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutex(data).unlock();
  }
  // The curl_lock_data value indexes the array, and a value out of range falls back to mutex 0.
  std::mutex& mutex(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return locks_[i < locks_.size() ? i : 0];
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// One easy handle and the multi handle that drives it; the multi keeps the connections.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // If either init fails, ok() is false and the hop reports a libcurl init failure.
  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  // The multi is cleaned up first. perform removes the easy handle from it before returning, so
  // the easy handle is not attached here.
  ~Handle() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return easy != nullptr && multi != nullptr; }
};

// curl refuses a single header line over CURL_MAX_HTTP_HEADER (100 KiB) with "Out of
// memory"; the whole head is held to the same size here.
constexpr std::size_t kMaxHeadBytes = CURL_MAX_HTTP_HEADER;
constexpr char kHeadTooLarge[] = "响应头过大（超过 100 KiB）";
static_assert(kMaxHeadBytes == 100 * 1024);

// The state shared by the header and write callbacks of one transfer: `max` is the request's
// MaxBody, and headBytes adds up all the header bytes libcurl passes to onHeader.
struct Sink {
  CURL* easy = nullptr;
  std::string body;
  std::size_t max = 0;
  bool truncated = false;
  std::size_t headBytes = 0;
  bool headTooLarge = false;
};

// Returning fewer bytes than given makes libcurl stop the transfer. headTooLarge then lets perform
// report the head limit instead of curl's own message.
std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  sink->headBytes += len;
  if (sink->headBytes > kMaxHeadBytes) {
    sink->headTooLarge = true;
    return 0;  // ends the transfer
  }
  return len;
}

// `room` is max minus what is already held, clamped at zero. For example, with max 10, 8 bytes
// held and a 5-byte chunk, room is 2: two bytes are kept, truncated is set, and returning 0 ends
// the transfer, which perform accepts as a finished reply.
std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  const std::size_t room = sink->max - std::min(sink->max, sink->body.size());
  if (sink->body.empty()) {
    // Room for the whole announced body at once: growing by doubling copies a big node list
    // several times into memory that is fresh each time, and fresh pages are what costs.
    curl_off_t announced = -1;
    // Only a positive announced length reserves memory, and the amount is capped at max, so a
    // large Content-Length never reserves more than can be kept.
    if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
            CURLE_OK &&
        announced > 0) {
      sink->body.reserve(std::min(static_cast<std::size_t>(announced), sink->max));
    }
  }
  if (len > room) {
    sink->body.append(data, room);
    sink->truncated = true;
    return 0;  // ends the transfer: the rest of the body is not read
  }
  sink->body.append(data, len);
  return len;
}

// The state the progress callback reads: the context, and Deadlines::Any as passed to perform.
struct Watch {
  const base::Context* ctx = nullptr;
  std::optional<Clock::time_point> deadline;
};

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. perform then decides from
// the context and the clock whether that was a stop or a time limit.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* w = static_cast<Watch*>(user);
  if (w->ctx->Cancelled()) return 1;
  if (w->deadline && Clock::now() >= *w->deadline) return 1;
  return 0;
}

// Both a failed peer verification and a CA file that cannot be loaded are reported as
// base::UntrustedCertificate.
bool untrustedCertificate(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {
    const EnvLookup env = options_.Getenv ? options_.Getenv : ProcessEnvironment();
    caFile_ = firstSet(env, {"SSL_CERT_FILE"});
    caDir_ = firstSet(env, {"SSL_CERT_DIR"});
    // The variables libcurl itself would read on every request. HTTP_PROXY in capitals is
    // not one of them: a CGI program gets the client's "Proxy:" header under that name.
    const std::string allProxy = firstSet(env, {"all_proxy", "ALL_PROXY"});
    httpProxy_ = firstSet(env, {"http_proxy"});
    if (httpProxy_.empty()) httpProxy_ = allProxy;
    httpsProxy_ = firstSet(env, {"https_proxy", "HTTPS_PROXY"});
    if (httpsProxy_.empty()) httpsProxy_ = allProxy;
    const std::string noProxy = firstSet(env, {"NO_PROXY", "no_proxy"});
    // Loopback addresses are never sent through a proxy.
    if (noProxy != "*") {
      noProxy_ = noProxy.empty() ? "localhost,127.0.0.1,::1" : noProxy + ",localhost,127.0.0.1,::1";
    } else {
      noProxy_ = noProxy;
    }
  }

  ~CurlTransport() override {
    idle_.clear();  // the handles go before the share they use
  }

  // One handle serves the whole chain of redirects. It is taken from the pool on the first hop and
  // given back after Follow returns, whatever Follow returned. Every hop uses the proxy chosen for
  // the first URL's scheme, which the same-origin rule keeps unchanged.
  base::Result<Reply> Send(const Request& request, const base::Context& ctx) override {
    const std::string shown = displayURL(request.URL);
    auto fail = [&](const std::string& what) {
      return base::Fail(fmt::format("{} \"{}\": {}", request.Method, shown, what));
    };
    // Init failures come back as plain errors carrying the method and the display URL.
    if (!curlProblem().empty()) return fail(curlProblem());
    if (share_.get() == nullptr) return fail("libcurl 初始化失败");

    const std::optional<Origin> first = originOf(request.URL);
    const std::string scheme = first ? first->Scheme : "";
    std::unique_ptr<Handle> handle;  // one for the whole chain of redirects
    Road road;
    // The lambda captures `handle` by reference, so the pair it acquires stays for later hops and
    // for the release below. A pair that failed to initialise is dropped rather than pooled.
    road.Send = [&](const Hop& hop, int, const Deadlines& deadlines) {
      if (!handle) handle = acquire();
      if (!handle || !handle->ok()) {
        handle.reset();
        Round failed;
        failed.Outcome = Round::End::Failed;
        failed.Detail = "libcurl 初始化失败";
        return failed;
      }
      return perform(*handle, hop, scheme, request.MaxBody, ctx, deadlines);
    };
    // libcurl gives a redirect's target as a whole URL already.
    road.Resolve = [](const Hop&, const std::string& location) {
      return std::optional<std::string>(location);
    };
    road.OriginOf = originOf;
    base::Result<Reply> reply = Follow(request, ctx, options_, shown, first, road);
    if (handle) release(std::move(handle));
    return reply;
  }

 private:
  // These are codes that can arise while the answer is being read. perform uses them only when a
  // status has already arrived, and the failure then becomes a reply with BodyError.
  static bool isBodyFailure(CURLcode code) {
    return code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_SEND_ERROR ||
           code == CURLE_READ_ERROR || code == CURLE_BAD_CONTENT_ENCODING ||
           code == CURLE_HTTP2_STREAM || code == CURLE_HTTP2 || code == CURLE_SSL_SHUTDOWN_FAILED;
  }

  // True once the request went out, so that what failed was the answer.
  static bool requestSent(CURL* e) {
    // CURLINFO_REQUEST_SIZE is still 0 until request bytes have gone out, so an out-of-memory
    // error before that point is not counted as an oversized head.
    long size = 0;
    return curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &size) == CURLE_OK && size > 0;
  }

  // perform runs one hop on the pair. It resets the easy handle and sets every option afresh,
  // drives the multi handle until the transfer ends or a stop, deadline or multi error interrupts
  // it, and then maps curl's code to a Round. Once the easy handle is added, it is removed and the
  // header list freed on every path.
  Round perform(Handle& h, const Hop& hop, const std::string& scheme, std::size_t maxBody,
                const base::Context& ctx, const Deadlines& deadlines) {
    const std::optional<Clock::time_point>& deadline = deadlines.Any;
    Round round;
    Sink sink;
    sink.max = maxBody;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Watch watch{&ctx, deadline};

    CURL* e = h.easy;
    // The reset clears everything the previous request set on this pooled handle, including its
    // method and body pointer.
    curl_easy_reset(e);
    // NOSIGNAL keeps libcurl from using signals, since several threads may send at once.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(e, CURLOPT_URL, hop.URL.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Follow handles redirects so that each step can be checked, and libcurl still reports the
    // target through CURLINFO_REDIRECT_URL.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
    if (!caDir_.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, caDir_.c_str());
    // Set even when empty: an unset proxy would make libcurl read the environment again.
    const std::string& proxy = scheme == "https" ? httpsProxy_ : httpProxy_;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
    sink.easy = e;
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
    // Own also becomes CURLOPT_TIMEOUT_MS, with a minimum of 1 ms because 0 would mean no limit:
    // with 0.4 ms left, the count is 0 and 1 is set.
    if (deadlines.Own) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadlines.Own - Clock::now());
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                        static_cast<long>(std::max<long long>(1, left.count())));
    }

    // Any method other than GET or HEAD posts the body, and CUSTOMREQUEST replaces the verb (for
    // example PUT). The explicit size lets a body containing NUL bytes go out whole, and
    // POSTFIELDS points into hop.Body, which outlives this transfer.
    if (hop.Method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (hop.Method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (hop.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.Method.c_str());
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.Body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.Body.data());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : hop.Headers) {
      // An empty value is written as "Name;", which libcurl sends as a header with no value;
      // "Name:" would remove the header instead.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // An empty "Expect:" keeps libcurl from sending "Expect: 100-continue" and waiting for the
    // server before it sends the body.
    if (!hop.Body.empty()) headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    bool finished = false;
    CURLcode code = CURLE_OK;
    if (curl_multi_add_handle(h.multi, e) != CURLM_OK) {
      curl_slist_free_all(headers);
      round.Outcome = Round::End::Failed;
      round.Detail = "libcurl 初始化失败";
      return round;
    }
    {
      // The stop callback wakes curl_multi_poll as soon as the context is stopped, so cancellation
      // does not wait out the 100 ms slice. The callback is unregistered when this block ends,
      // before the handle is removed.
      std::stop_callback wake(ctx.Stop, [&h] { curl_multi_wakeup(h.multi); });
      for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(h.multi, &running);
        int queued = 0;
        // Every queued message is read, but only the DONE message for this easy handle counts.
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            finished = true;
            code = msg->data.result;
          }
        }
        // A finished transfer takes precedence over a multi error, a cancellation or a deadline
        // seen in the same pass.
        if (finished) break;
        if (mc != CURLM_OK) {
          round.Detail = curl_multi_strerror(mc);
          break;
        }
        if (ctx.Cancelled()) {
          round.Outcome = Round::End::Cancelled;
          break;
        }
        auto slice = kPollSlice;
        if (deadline) {
          const auto now = Clock::now();
          if (now >= *deadline) {
            round.Outcome = Round::End::TimedOut;
            break;
          }
          // The wait lasts no longer than the time to the deadline plus 1 ms, so the next check
          // sees the deadline passed: with 40.3 ms left, the cast gives 40 ms, and the wait is 41
          // ms.
          slice = std::min(slice,
                           std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                               std::chrono::milliseconds(1));
        }
        // If nothing is running and no DONE message arrived, libcurl dropped the transfer, and
        // that is reported as a failure.
        if (running == 0) {
          round.Detail = "libcurl 提前结束了请求";
          break;
        }
        curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(slice.count()), nullptr);
      }
    }

    // The status stays 0 when no response line arrived, and BodyFailed below needs a non-zero
    // status.
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    round.Status = static_cast<int>(status);
    if (finished) {
      char* location = nullptr;
      if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        round.Location = location;
      }
    }
    curl_multi_remove_handle(h.multi, e);
    curl_slist_free_all(headers);

    // If the loop ended without a DONE message, a Cancelled or TimedOut outcome is kept; otherwise
    // the result is a failure carrying the multi error or the early-end detail.
    if (!finished) {
      if (round.Outcome == Round::End::Done) round.Outcome = Round::End::Failed;
      return round;
    }
    round.Body = std::move(sink.body);
    // The write error caused by onWrite's truncation still counts as a complete reply, with
    // Truncated set.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.truncated)) {
      round.Outcome = Round::End::Done;
      round.Truncated = sink.truncated;
      return round;
    }
    // One place turns curl's codes into outcomes.
    if (ctx.Cancelled()) {
      round.Outcome = Round::End::Cancelled;
    } else if (code == CURLE_OPERATION_TIMEDOUT ||
               (code == CURLE_ABORTED_BY_CALLBACK && deadline && Clock::now() >= *deadline)) {
      round.Outcome = Round::End::TimedOut;
    } else if (sink.headTooLarge || (code == CURLE_OUT_OF_MEMORY && requestSent(e))) {
      round.Outcome = Round::End::Failed;
      round.Detail = kHeadTooLarge;
    } else {
      round.Outcome = Round::End::Failed;
      // libcurl's error buffer is preferred when it holds text, and trailing newlines and spaces
      // are trimmed, so the text ends cleanly inside the formatted error.
      round.Detail = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(code);
      while (!round.Detail.empty() && (round.Detail.back() == '\n' || round.Detail.back() == ' ')) {
        round.Detail.pop_back();
      }
      if (untrustedCertificate(code)) round.Kind = base::UntrustedCertificate{};
    }
    // A failure before any status stays a plain error, even for a code that isBodyFailure accepts.
    round.BodyFailed =
        round.Outcome == Round::End::Failed && round.Status != 0 && isBodyFailure(code);
    return round;
  }

  // The most recently released pair is taken first. The pool lock is not held while a new pair is
  // made.
  std::unique_ptr<Handle> acquire() {
    {
      std::lock_guard lock(poolMu_);
      if (!idle_.empty()) {
        std::unique_ptr<Handle> h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return std::make_unique<Handle>();
  }

  // When eight pairs are already idle, `h` is destroyed as it goes out of scope, closing its
  // connections.
  void release(std::unique_ptr<Handle> h) {
    std::lock_guard lock(poolMu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
  }

  TransportOptions options_;
  std::string caFile_, caDir_, httpProxy_, httpsProxy_, noProxy_;
  Share share_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace

std::shared_ptr<Transport> MakeTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

std::string CurlDisplayURL(const std::string& url) { return displayURL(url); }

// The URL is only parsed, never connected to, and the parse error shows it through displayURL.
base::Status CheckURL(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return base::Fail(fmt::format("parse \"{}\": out of memory", url));
  const std::string text(url);
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) {
    return base::Fail(fmt::format("parse \"{}\": {}", displayURL(text), curl_url_strerror(rc)));
  }
  return {};
}

}  // namespace tn::http
