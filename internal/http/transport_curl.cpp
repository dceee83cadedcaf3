// The libcurl transport. Each request runs on an easy handle attached to its own multi
// handle, so the wait loop can wake up at once when the caller cancels. Pairs are pooled:
// a pair keeps its connections alive for the next request. TLS sessions and DNS answers are
// shared between all pairs through one share object. (Sharing the connection cache itself
// between threads is unsafe in libcurl 7.x, so each pair keeps its own.)
//
// libcurl is loaded when it is first needed, not linked: it maps about thirty libraries, and
// a one-shot export to a plain-HTTP address, which never needs them, paid about 12 ms for
// them before main. Its functions are called through the table below.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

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
#include "http/common.h"
#include "http/transport.h"

namespace tn::http {
namespace {

using namespace std::string_view_literals;

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxIdleHandles = 8;
constexpr auto kPollSlice = std::chrono::milliseconds(100);

// The libcurl functions used here, as curl_<name>, and the OpenSSL functions the CA
// certificates below need, by their own names.
// clang-format off
#define TN_CURL_FUNCTIONS(X)                                                                \
  X(global_init) X(version_info) X(free)                                                    \
  X(url) X(url_set) X(url_get) X(url_cleanup) X(url_strerror)                               \
  X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo) X(easy_strerror) \
  X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform) \
  X(multi_info_read) X(multi_poll) X(multi_wakeup) X(multi_strerror)                        \
  X(share_init) X(share_setopt) X(share_cleanup) X(slist_append) X(slist_free_all)
#define TN_SSL_FUNCTIONS(X)                                                                 \
  X(X509_STORE_new) X(X509_STORE_free) X(X509_STORE_load_file) X(X509_STORE_get1_all_certs) \
  X(X509_STORE_add_cert) X(X509_free) X(OPENSSL_sk_num) X(OPENSSL_sk_value)                 \
  X(OPENSSL_sk_pop_free) X(SSL_CTX_get_cert_store)
// clang-format on

struct CurlLib {
#define TN_FIELD(name) decltype(&::curl_##name) name = nullptr;
  TN_CURL_FUNCTIONS(TN_FIELD)
#undef TN_FIELD
  std::string problem;  // why libcurl cannot be used; empty when it can
};

struct SslLib {
#define TN_FIELD(name) decltype(&::name) name = nullptr;
  TN_SSL_FUNCTIONS(TN_FIELD)
#undef TN_FIELD
  bool ok = false;
};

#ifdef _WIN32
CurlLib loadCurl() {
  CurlLib lib;
#define TN_BIND(name) lib.name = &::curl_##name;
  TN_CURL_FUNCTIONS(TN_BIND)
#undef TN_BIND
  return lib;
}
SslLib loadSsl() {
  SslLib lib;
#define TN_BIND(name) lib.name = &::name;
  TN_SSL_FUNCTIONS(TN_BIND)
#undef TN_BIND
  lib.ok = true;
  return lib;
}
#else
// Debian's libcurl with OpenSSL, under the name its package installs for programs to load.
constexpr char kCurlLibrary[] = "libcurl.so.4";

template <class F>
bool bind(void* handle, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(handle, name));
  return f != nullptr;
}

CurlLib loadCurl() {
  CurlLib lib;
  void* h = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    lib.problem = fmt::format("无法加载 {}：{}", kCurlLibrary, why ? why : "");
    return lib;
  }
#define TN_BIND(name)                                               \
  if (!bind(h, lib.name, "curl_" #name)) {                          \
    lib.problem = fmt::format("{} 缺少 curl_" #name, kCurlLibrary); \
    return lib;                                                     \
  }
  TN_CURL_FUNCTIONS(TN_BIND)
#undef TN_BIND
  return lib;
}

// The OpenSSL that libcurl brought in, never another copy: RTLD_NOLOAD only finds libraries
// already mapped.
SslLib loadSsl() {
  SslLib lib;
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (crypto == nullptr || ssl == nullptr) return lib;
#define TN_BIND(name) \
  if (!bind(crypto, lib.name, #name) && !bind(ssl, lib.name, #name)) return lib;
  TN_SSL_FUNCTIONS(TN_BIND)
#undef TN_BIND
  lib.ok = true;
  return lib;
}
#endif

// libcurl, loaded and initialised once per process on first use.
const CurlLib& lib() {
  static const CurlLib loaded = [] {
    CurlLib l = loadCurl();
    if (l.problem.empty() && l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      l.problem = "libcurl 初始化失败";
    }
    return l;
  }();
  return loaded;
}

// Valid only once lib() loaded libcurl, whose TLS library it is.
const SslLib& sslLib() {
  static const SslLib loaded = loadSsl();
  return loaded;
}

// The first of the variables that is set, or "".
std::string firstSet(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (std::optional<std::string> v = env(name)) return *v;
  }
  return {};
}

std::optional<Origin> originOf(const std::string& url) {
  if (!lib().problem.empty()) return std::nullopt;
  CURLU* u = lib().url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> out;
  if (lib().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (lib().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        lib().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        lib().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = Origin{base::AsciiLower(scheme), base::AsciiLower(host), port};
    }
    lib().free(scheme);
    lib().free(host);
    lib().free(port);
  }
  lib().url_cleanup(u);
  return out;
}

// A URL for messages: user name and password taken out.
std::string displayURL(const std::string& url) {
  if (!lib().problem.empty()) return url;
  CURLU* u = lib().url();
  if (u == nullptr) return url;
  std::string out = url;
  if (lib().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    lib().url_set(u, CURLUPART_USER, nullptr, 0);
    lib().url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    char* clean = nullptr;
    if (lib().url_get(u, CURLUPART_URL, &clean, 0) == CURLUE_OK) out = clean;
    lib().free(clean);
  }
  lib().url_cleanup(u);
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
  ~CaCertificates() { freeAll(certs_); }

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
    const SslLib& ssl = sslLib();
    X509_STORE* store = ssl.SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    const OPENSSL_STACK* certs = static_cast<const CaCertificates*>(self)->certs_;
    for (int i = 0; i < ssl.OPENSSL_sk_num(certs); ++i) {
      if (ssl.X509_STORE_add_cert(store, static_cast<X509*>(ssl.OPENSSL_sk_value(certs, i))) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
      }
    }
    return CURLE_OK;
  }

 private:
  explicit CaCertificates(OPENSSL_STACK* certs) : certs_(certs) {}

  static void freeAll(OPENSSL_STACK* certs) {
    const SslLib& ssl = sslLib();
    ssl.OPENSSL_sk_pop_free(certs, reinterpret_cast<OPENSSL_sk_freefunc>(ssl.X509_free));
  }

  static std::shared_ptr<const CaCertificates> load(const std::string& file) {
    const SslLib& ssl = sslLib();
    X509_STORE* store = ssl.X509_STORE_new();
    if (store == nullptr) return nullptr;
    auto* certs = reinterpret_cast<OPENSSL_STACK*>(
        ssl.X509_STORE_load_file(store, file.c_str()) == 1 ? ssl.X509_STORE_get1_all_certs(store)
                                                           : nullptr);
    ssl.X509_STORE_free(store);
    if (certs == nullptr) return nullptr;
    if (ssl.OPENSSL_sk_num(certs) == 0) {
      freeAll(certs);
      return nullptr;
    }
    return std::shared_ptr<const CaCertificates>(new CaCertificates(certs));
  }

  OPENSSL_STACK* certs_;
};

// The CA file libcurl would read: SSL_CERT_FILE, or the one it was built with. Empty when
// libcurl's TLS library is not OpenSSL, whose contexts the callback above fills.
std::string caBundleFile(const std::string& fromEnv) {
  if (!lib().problem.empty()) return {};
  const curl_version_info_data* info = lib().version_info(CURLVERSION_NOW);
  if (info == nullptr || info->ssl_version == nullptr ||
      !std::string_view(info->ssl_version).starts_with("OpenSSL/") || !sslLib().ok) {
    return {};
  }
  if (!fromEnv.empty()) return fromEnv;
  std::string file;
  if (CURL* e = lib().easy_init()) {
    char* builtIn = nullptr;
    if (lib().easy_getinfo(e, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr) {
      file = builtIn;
    }
    lib().easy_cleanup(e);
  }
  return file;
}

// Serialises access to the shared TLS sessions and DNS cache.
class Share {
 public:
  Share() {
    if (!lib().problem.empty()) return;
    share_ = lib().share_init();
    if (share_ == nullptr) return;
    lib().share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    lib().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    lib().share_setopt(share_, CURLSHOPT_USERDATA, this);
    lib().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    lib().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Share() {
    if (share_ != nullptr) lib().share_cleanup(share_);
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
  Handle() : easy(lib().easy_init()), multi(lib().multi_init()) {}
  ~Handle() {
    if (multi != nullptr) lib().multi_cleanup(multi);
    if (easy != nullptr) lib().easy_cleanup(easy);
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
    if (lib().easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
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

bool untrustedCertificate(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TransportOptions options) : options_(std::move(options)) {
    const EnvLookup env = options_.Getenv ? options_.Getenv : ProcessEnvironment();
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
    auto fail = [&](const std::string& what) {
      return base::Fail(fmt::format("{} \"{}\": {}", request.Method, shown, what));
    };
    if (!lib().problem.empty()) return fail(lib().problem);
    if (share_.get() == nullptr) return fail("libcurl 初始化失败");

    const std::optional<Origin> first = originOf(request.URL);
    const std::string scheme = first ? first->Scheme : "";
    std::unique_ptr<Handle> handle;  // one for the whole chain of redirects
    Road road;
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
  static bool isBodyFailure(CURLcode code) {
    return code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE || code == CURLE_SEND_ERROR ||
           code == CURLE_READ_ERROR || code == CURLE_BAD_CONTENT_ENCODING ||
           code == CURLE_HTTP2_STREAM || code == CURLE_HTTP2 || code == CURLE_SSL_SHUTDOWN_FAILED;
  }

  // True once the request went out, so that what failed was the answer.
  static bool requestSent(CURL* e) {
    long size = 0;
    return lib().easy_getinfo(e, CURLINFO_REQUEST_SIZE, &size) == CURLE_OK && size > 0;
  }

  Round perform(Handle& h, const Hop& hop, const std::string& scheme, std::size_t maxBody,
                const base::Context& ctx, const Deadlines& deadlines) {
    const std::optional<Clock::time_point>& deadline = deadlines.Any;
    Round round;
    Sink sink;
    sink.max = maxBody;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Watch watch{&ctx, deadline};

    CURL* e = h.easy;
    lib().easy_reset(e);
    lib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(e, CURLOPT_SHARE, share_.get());
    lib().easy_setopt(e, CURLOPT_URL, hop.URL.c_str());
    lib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    lib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    lib().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    lib().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) lib().easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
    if (!caDir_.empty()) lib().easy_setopt(e, CURLOPT_CAPATH, caDir_.c_str());
    if (scheme == "https") {
      if (const CaCertificates* certs = caCertificates()) {
        lib().easy_setopt(e, CURLOPT_CAINFO, nullptr);
        lib().easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &CaCertificates::AddTo);
        lib().easy_setopt(e, CURLOPT_SSL_CTX_DATA, certs);
      }
    }
    // Set even when empty: an unset proxy would make libcurl read the environment again.
    const std::string& proxy = scheme == "https" ? httpsProxy_ : httpProxy_;
    lib().easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    lib().easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
    lib().easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
    lib().easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
    sink.easy = e;
    lib().easy_setopt(e, CURLOPT_WRITEDATA, &sink);
    lib().easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    lib().easy_setopt(e, CURLOPT_HEADERDATA, &sink);
    lib().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    lib().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    lib().easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
    if (deadlines.Own) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadlines.Own - Clock::now());
      lib().easy_setopt(e, CURLOPT_TIMEOUT_MS,
                        static_cast<long>(std::max<long long>(1, left.count())));
    }

    if (hop.Method == "GET") {
      lib().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (hop.Method == "HEAD") {
      lib().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (hop.Method != "POST") lib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.Method.c_str());
      lib().easy_setopt(e, CURLOPT_POST, 1L);
      lib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.Body.size()));
      lib().easy_setopt(e, CURLOPT_POSTFIELDS, hop.Body.data());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : hop.Headers) {
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = lib().slist_append(headers, line.c_str());
    }
    if (!hop.Body.empty()) headers = lib().slist_append(headers, "Expect:");
    lib().easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    bool finished = false;
    CURLcode code = CURLE_OK;
    if (lib().multi_add_handle(h.multi, e) != CURLM_OK) {
      lib().slist_free_all(headers);
      round.Outcome = Round::End::Failed;
      round.Detail = "libcurl 初始化失败";
      return round;
    }
    {
      std::stop_callback wake(ctx.Stop, [&h] { lib().multi_wakeup(h.multi); });
      for (;;) {
        int running = 0;
        const CURLMcode mc = lib().multi_perform(h.multi, &running);
        int queued = 0;
        while (CURLMsg* msg = lib().multi_info_read(h.multi, &queued)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
            finished = true;
            code = msg->data.result;
          }
        }
        if (finished) break;
        if (mc != CURLM_OK) {
          round.Detail = lib().multi_strerror(mc);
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
          slice = std::min(slice,
                           std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                               std::chrono::milliseconds(1));
        }
        if (running == 0) {
          round.Detail = "libcurl 提前结束了请求";
          break;
        }
        lib().multi_poll(h.multi, nullptr, 0, static_cast<int>(slice.count()), nullptr);
      }
    }

    long status = 0;
    lib().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    round.Status = static_cast<int>(status);
    if (finished) {
      char* location = nullptr;
      if (lib().easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
        round.Location = location;
      }
    }
    lib().multi_remove_handle(h.multi, e);
    lib().slist_free_all(headers);

    if (!finished) {
      if (round.Outcome == Round::End::Done) round.Outcome = Round::End::Failed;
      return round;
    }
    round.Body = std::move(sink.body);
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
      round.Detail = errbuf[0] != '\0' ? std::string(errbuf.data()) : lib().easy_strerror(code);
      while (!round.Detail.empty() && (round.Detail.back() == '\n' || round.Detail.back() == ' ')) {
        round.Detail.pop_back();
      }
      if (untrustedCertificate(code)) round.Kind = base::UntrustedCertificate{};
    }
    round.BodyFailed =
        round.Outcome == Round::End::Failed && round.Status != 0 && isBodyFailure(code);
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

std::optional<Origin> CurlOrigin(const std::string& url) { return originOf(url); }

std::string CurlDisplayURL(const std::string& url) { return displayURL(url); }

std::optional<std::string> CurlResolve(const std::string& base, const std::string& location) {
  if (!lib().problem.empty()) return std::nullopt;
  CURLU* u = lib().url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* full = nullptr;
  if (lib().url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      lib().url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      lib().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
  }
  lib().free(full);
  lib().url_cleanup(u);
  return out;
}

base::Status CurlCheckURL(std::string_view url) {
  if (!lib().problem.empty())
    return base::Fail(fmt::format("parse \"{}\": {}", url, lib().problem));
  CURLU* u = lib().url();
  if (u == nullptr) return base::Fail(fmt::format("parse \"{}\": out of memory", url));
  const std::string text(url);
  const CURLUcode rc = lib().url_set(u, CURLUPART_URL, text.c_str(), 0);
  lib().url_cleanup(u);
  if (rc != CURLUE_OK) {
    return base::Fail(fmt::format("parse \"{}\": {}", displayURL(text), lib().url_strerror(rc)));
  }
  return {};
}

}  // namespace tn::http
