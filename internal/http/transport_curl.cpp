// The libcurl transport. Each request runs on an easy handle attached to its own multi
// handle, so the wait loop can wake up at once when the caller cancels. Pairs are pooled:
// a pair keeps its connections alive for the next request. TLS sessions and DNS answers are
// shared between all pairs through one share object. (Sharing the connection cache itself
// between threads is unsafe in libcurl 7.x, so each pair keeps its own.)

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "http/transport.h"

namespace tn::http {
namespace {

using namespace std::string_view_literals;

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxIdleHandles = 8;
constexpr auto kPollSlice = std::chrono::milliseconds(100);

std::once_flag gInitOnce;
CURLcode gInitResult = CURLE_OK;

CURLcode globalInit() {
  std::call_once(gInitOnce, [] { gInitResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return gInitResult;
}

EnvLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
}

// The first of the variables that is set, or "".
std::string firstSet(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (std::optional<std::string> v = env(name)) return *v;
  }
  return {};
}

// The parts of a URL that decide whether a redirect stays with the same server.
struct Origin {
  std::string Scheme, Host, Port;
  bool operator==(const Origin&) const = default;
};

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
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// "scheme://host", with ":port" unless it is the scheme's default.
std::string originText(const Origin& o) {
  const bool defaultPort =
      (o.Scheme == "http" && o.Port == "80") || (o.Scheme == "https" && o.Port == "443");
  return defaultPort ? o.Scheme + "://" + o.Host : o.Scheme + "://" + o.Host + ":" + o.Port;
}

// A URL for messages: user name and password taken out.
std::string displayURL(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return url;
  std::string out = url;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    char* clean = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &clean, 0) == CURLUE_OK) out = clean;
    curl_free(clean);
  }
  curl_url_cleanup(u);
  return out;
}

// The certificates of a CA bundle file, parsed once per process. libcurl parses its CA file
// into a store of each multi handle, and every pooled handle here has a multi of its own: with
// OpenSSL 3.0 that is about 25 ms of CPU for Debian's bundle of 144 certificates, once per
// handle and so four times or more per export over HTTPS. Here the file is read once, and
// each new TLS context gets the parsed certificates (shared by reference count, never
// modified). The folder (CAPATH) is left to libcurl: OpenSSL reads from it only the file of
// the issuer it looks for.
class CaCertificates {
 public:
  CaCertificates(const CaCertificates&) = delete;
  CaCertificates& operator=(const CaCertificates&) = delete;
  ~CaCertificates() { sk_X509_pop_free(certs_, X509_free); }

  // The certificates of `file`, or nullptr when it cannot be read or holds none (libcurl then
  // reads the file itself and reports the problem as it always does).
  static std::shared_ptr<const CaCertificates> Of(const std::string& file) {
    static std::mutex mu;
    static std::map<std::string, std::shared_ptr<const CaCertificates>> loaded;
    std::lock_guard lock(mu);
    auto it = loaded.find(file);
    if (it == loaded.end()) it = loaded.emplace(file, load(file)).first;
    return it->second;
  }

  // CURLOPT_SSL_CTX_FUNCTION: adds the certificates to the trust store of a new TLS context.
  static CURLcode AddTo(CURL*, void* sslCtx, void* self) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    const STACK_OF(X509)* certs = static_cast<const CaCertificates*>(self)->certs_;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      if (X509_STORE_add_cert(store, sk_X509_value(certs, i)) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
      }
    }
    return CURLE_OK;
  }

 private:
  explicit CaCertificates(STACK_OF(X509) * certs) : certs_(certs) {}

  static std::shared_ptr<const CaCertificates> load(const std::string& file) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    STACK_OF(X509)* certs = nullptr;
    if (X509_STORE_load_file(store, file.c_str()) == 1) certs = X509_STORE_get1_all_certs(store);
    X509_STORE_free(store);
    if (certs == nullptr) return nullptr;
    if (sk_X509_num(certs) == 0) {
      sk_X509_pop_free(certs, X509_free);
      return nullptr;
    }
    return std::shared_ptr<const CaCertificates>(new CaCertificates(certs));
  }

  STACK_OF(X509) * certs_;
};

// The CA file libcurl would read: SSL_CERT_FILE, or the one it was built with. Empty when
// libcurl's TLS library is not OpenSSL, whose contexts the callback above fills.
std::string caBundleFile(const std::string& fromEnv) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr ||
      !std::string_view(info->ssl_version).starts_with("OpenSSL/")) {
    return {};
  }
  if (!fromEnv.empty()) return fromEnv;
  std::string file;
  if (CURL* e = curl_easy_init()) {
    char* builtIn = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr) {
      file = builtIn;
    }
    curl_easy_cleanup(e);
  }
  return file;
}

// Serialises access to the shared TLS sessions and DNS cache.
class Share {
 public:
  Share() {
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
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutex(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutex(data).unlock();
  }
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
  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {}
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

struct Sink {
  CURL* easy = nullptr;
  std::string body;
  std::size_t max = 0;
  bool truncated = false;
  std::size_t headBytes = 0;
  bool headTooLarge = false;
};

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

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  const std::size_t room = sink->max - std::min(sink->max, sink->body.size());
  if (sink->body.empty()) {
    // Room for the whole announced body at once: growing by doubling copies a big node list
    // several times into memory that is fresh each time, and fresh pages are what costs.
    curl_off_t announced = -1;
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

struct Watch {
  const base::Context* ctx = nullptr;
  std::optional<Clock::time_point> deadline;
};

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* w = static_cast<Watch*>(user);
  if (w->ctx->Cancelled()) return 1;
  if (w->deadline && Clock::now() >= *w->deadline) return 1;
  return 0;
}

// What one request/answer round gave.
enum class Outcome { Done, Cancelled, TimedOut, Failed };

struct Round {
  Outcome outcome = Outcome::Failed;
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string redirect;
  Sink sink;
  std::string detail;
  base::Error::Detail kind;  // what a Failed round carries for the callers to branch on
};

struct Hop {
  std::string method, url, body, scheme;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t maxBody = 0;
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void dropHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return base::EqualFold(h.first, name); });
}

// A CR or LF would end the header line and start another one of the sender's choosing; a
// NUL cuts it short.
bool breaksHeaderLine(std::string_view s) { return s.find_first_of("\r\n\0"sv) != s.npos; }

bool untrustedCertificate(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {
    globalInit();
    const EnvLookup env = options_.Getenv ? options_.Getenv : processEnvironment();
    caFile_ = firstSet(env, {"SSL_CERT_FILE"});
    caDir_ = firstSet(env, {"SSL_CERT_DIR"});
    caBundle_ = caBundleFile(caFile_);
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

  base::Result<Reply> Send(const Request& request, const base::Context& ctx) override {
    const std::string shown = displayURL(request.URL);
    auto fail = [&](const std::string& what, base::Error::Detail detail = {}) {
      return base::Fail(fmt::format("{} \"{}\": {}", request.Method, shown, what),
                        std::move(detail));
    };
    if (globalInit() != CURLE_OK || share_.get() == nullptr) {
      return fail("libcurl 初始化失败");
    }
    for (const auto& [name, value] : request.Headers) {
      if (breaksHeaderLine(name) || breaksHeaderLine(value)) {
        return fail("请求头含有回车、换行或空字符，未发送");
      }
    }
    if (ctx.Cancelled()) return fail("请求已取消", base::Cancelled{false});

    std::optional<Clock::time_point> deadline = ctx.Deadline;
    std::optional<Clock::time_point> ownDeadline;
    if (options_.Timeout.count() > 0) {
      ownDeadline = Clock::now() + options_.Timeout;
      if (!deadline || *ownDeadline < *deadline) deadline = ownDeadline;
    }
    if (deadline && Clock::now() >= *deadline) return fail("请求超时", base::Cancelled{true});

    std::unique_ptr<Handle> handle = acquire();
    if (!handle || !handle->ok()) return fail("libcurl 初始化失败");

    const std::optional<Origin> first = originOf(request.URL);
    Hop hop{request.Method,  request.URL,    request.Body, first ? first->Scheme : "",
            request.Headers, request.MaxBody};

    for (int redirects = 0;; ++redirects) {
      Round round = perform(*handle, hop, ctx, deadline, ownDeadline);
      switch (round.outcome) {
        case Outcome::Cancelled:
          release(std::move(handle));
          return fail("请求已取消", base::Cancelled{false});
        case Outcome::TimedOut:
          release(std::move(handle));
          return fail("请求超时", base::Cancelled{true});
        case Outcome::Failed:
          if (round.status != 0 && isBodyFailure(round.code)) {
            release(std::move(handle));
            Reply reply;
            reply.Status = static_cast<int>(round.status);
            reply.Body = std::move(round.sink.body);
            reply.BodyError = base::Error(
                fmt::format("{} \"{}\": 读取响应失败: {}", request.Method, shown, round.detail));
            return reply;
          }
          release(std::move(handle));
          return fail(round.detail, std::move(round.kind));
        case Outcome::Done:
          break;
      }

      if (!isRedirect(round.status) || round.redirect.empty()) {
        release(std::move(handle));
        Reply reply;
        reply.Status = static_cast<int>(round.status);
        reply.Body = std::move(round.sink.body);
        reply.Truncated = round.sink.truncated;
        return reply;
      }

      // A redirect, followed here so that each step can be checked.
      if (redirects >= options_.MaxRedirects) {
        release(std::move(handle));
        return fail(fmt::format("重定向超过 {} 次", options_.MaxRedirects));
      }
      // Only the service's own origin is followed: another host could answer the token
      // request with a token of its own, or read what the request carries.
      const std::optional<Origin> to = originOf(round.redirect);
      if (!to || (to->Scheme != "http" && to->Scheme != "https")) {
        release(std::move(handle));
        return fail(fmt::format("不支持的重定向地址 {}", displayURL(round.redirect)));
      }
      if (!first || !(*first == *to)) {
        release(std::move(handle));
        return fail(fmt::format("拒绝从 {} 重定向到另一个源 {}", first ? originText(*first) : shown,
                                originText(*to)));
      }
      const bool toGet = (round.status == 303 && hop.method != "HEAD") ||
                         ((round.status == 301 || round.status == 302) && hop.method == "POST");
      if (toGet) {
        hop.method = "GET";
        hop.body.clear();
        dropHeader(hop.headers, "Content-Type");
        dropHeader(hop.headers, "Content-Length");
      }
      hop.url = round.redirect;
    }
  }

 private:
  static bool isBodyFailure(CURLcode code) {
    return code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_SEND_ERROR ||
           code == CURLE_READ_ERROR || code == CURLE_BAD_CONTENT_ENCODING ||
           code == CURLE_HTTP2_STREAM || code == CURLE_HTTP2 || code == CURLE_SSL_SHUTDOWN_FAILED;
  }

  // True once the request went out, so that what failed was the answer.
  static bool requestSent(CURL* e) {
    long size = 0;
    return curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &size) == CURLE_OK && size > 0;
  }

  Round perform(Handle& h, const Hop& hop, const base::Context& ctx,
                std::optional<Clock::time_point> deadline,
                std::optional<Clock::time_point> ownDeadline) {
    Round round;
    round.sink.max = hop.maxBody;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Watch watch{&ctx, deadline};

    CURL* e = h.easy;
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
    if (!caDir_.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, caDir_.c_str());
    if (hop.scheme == "https") {
      if (const CaCertificates* certs = caCertificates()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &CaCertificates::AddTo);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, certs);
      }
    }
    // Set even when empty: an unset proxy would make libcurl read the environment again.
    const std::string& proxy = hop.scheme == "https" ? httpsProxy_ : httpProxy_;
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
    round.sink.easy = e;
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &round.sink);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &round.sink);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
    if (ownDeadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*ownDeadline - Clock::now());
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<long long>(1, left.count())));
    }

    if (hop.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (hop.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.body.data());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : hop.headers) {
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    if (!hop.body.empty()) headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    bool finished = false;
    CURLcode code = CURLE_OK;
    if (curl_multi_add_handle(h.multi, e) != CURLM_OK) {
      curl_slist_free_all(headers);
      round.detail = "libcurl 初始化失败";
      return round;
    }
    {
      std::stop_callback wake(ctx.Stop, [&h] { curl_multi_wakeup(h.multi); });
      for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(h.multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            finished = true;
            code = msg->data.result;
          }
        }
        if (finished) break;
        if (mc != CURLM_OK) {
          round.detail = curl_multi_strerror(mc);
          break;
        }
        if (ctx.Cancelled()) {
          round.outcome = Outcome::Cancelled;
          break;
        }
        auto slice = kPollSlice;
        if (deadline) {
          const auto now = Clock::now();
          if (now >= *deadline) {
            round.outcome = Outcome::TimedOut;
            break;
          }
          slice = std::min(slice,
                           std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                               std::chrono::milliseconds(1));
        }
        if (running == 0) {
          round.detail = "libcurl 提前结束了请求";
          break;
        }
        curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(slice.count()), nullptr);
      }
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    round.status = status;
    if (finished) {
      char* location = nullptr;
      if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        round.redirect = location;
      }
    }
    curl_multi_remove_handle(h.multi, e);
    curl_slist_free_all(headers);

    if (!finished) {
      if (round.outcome == Outcome::Done) round.outcome = Outcome::Failed;
      return round;
    }
    round.code = code;
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && round.sink.truncated)) {
      round.outcome = Outcome::Done;
      return round;
    }
    // One place turns curl's codes into outcomes.
    if (ctx.Cancelled()) {
      round.outcome = Outcome::Cancelled;
    } else if (code == CURLE_OPERATION_TIMEDOUT ||
               (code == CURLE_ABORTED_BY_CALLBACK && deadline && Clock::now() >= *deadline)) {
      round.outcome = Outcome::TimedOut;
    } else if (round.sink.headTooLarge || (code == CURLE_OUT_OF_MEMORY && requestSent(e))) {
      round.outcome = Outcome::Failed;
      round.detail = kHeadTooLarge;
    } else {
      round.outcome = Outcome::Failed;
      round.detail = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(code);
      while (!round.detail.empty() && (round.detail.back() == '\n' || round.detail.back() == ' ')) {
        round.detail.pop_back();
      }
      if (untrustedCertificate(code)) round.kind = base::UntrustedCertificate{};
    }
    return round;
  }

  // The parsed CA file, read on the first HTTPS request; nullptr leaves the file to libcurl.
  const CaCertificates* caCertificates() {
    if (caBundle_.empty()) return nullptr;
    std::call_once(caOnce_, [this] { caCerts_ = CaCertificates::Of(caBundle_); });
    return caCerts_.get();
  }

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

  void release(std::unique_ptr<Handle> h) {
    std::lock_guard lock(poolMu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
  }

  TransportOptions options_;
  std::string caFile_, caDir_, httpProxy_, httpsProxy_, noProxy_;
  std::string caBundle_;  // the CA file whose certificates are handed over, or ""
  std::once_flag caOnce_;
  std::shared_ptr<const CaCertificates> caCerts_;
  Share share_;
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace

std::shared_ptr<Transport> MakeCurlTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

bool IsBearerToken(std::string_view token) {
  std::size_t i = 0;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    if (!ok) break;
  }
  if (i == 0) return false;
  return token.find_first_not_of('=', i) == std::string_view::npos;
}

base::Status CheckURL(std::string_view url) {
  globalInit();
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
