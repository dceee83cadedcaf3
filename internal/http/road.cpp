// The transport's road choice: plain HTTP straight to an address over a socket of its own,
// everything else through libcurl.

#include <map>
#include <mutex>

#include "http/common.h"
#include "http/plain.h"
#include "http/transport.h"

namespace tn::http {
namespace {

using namespace std::string_view_literals;

// The variables either road reads, as they stand now.
EnvLookup snapshot(const EnvLookup& env) {
  std::map<std::string, std::string, std::less<>> values;
  for (std::string_view name :
       {"SSL_CERT_FILE"sv, "SSL_CERT_DIR"sv, "http_proxy"sv, "https_proxy"sv, "HTTPS_PROXY"sv,
        "all_proxy"sv, "ALL_PROXY"sv, "NO_PROXY"sv, "no_proxy"sv}) {
    if (std::optional<std::string> v = env(name)) values.emplace(name, std::move(*v));
  }
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Plain HTTP straight to an address goes the plain road; everything else (HTTPS, names,
// proxies, URLs of other shapes) goes through libcurl, which is loaded the first time.
class RoadTransport final : public Transport {
 public:
  explicit RoadTransport(TransportOptions options) : options_(std::move(options)) {
    options_.Getenv = snapshot(options_.Getenv ? options_.Getenv : ProcessEnvironment());
    const EnvLookup& env = options_.Getenv;
    proxied_ = env("http_proxy") || env("all_proxy") || env("ALL_PROXY");
    if (proxied_) {
      const std::optional<std::string> noProxy =
          env("NO_PROXY") ? env("NO_PROXY") : env("no_proxy");
      proxied_ = noProxy != "*";
    }
    plain_ = MakePlainTransport(
        options_, [this](const Request& request, const base::Context& ctx, int redirectsLeft) {
          return viaCurl(request, ctx, redirectsLeft);
        });
  }

  base::Result<Reply> Send(const Request& request, const base::Context& ctx) override {
    if (plainRoad(request.URL)) return plain_->Send(request, ctx);
    return curl()->Send(request, ctx);
  }

 private:
  bool plainRoad(std::string_view url) const {
    if (!plain_) return false;
    const std::optional<SimpleURL> u = ParseSimpleURL(url);
    if (!u || u->Scheme != "http") return false;
    const bool loopback = u->Host == "localhost" || (u->IPv4 && u->Host.starts_with("127."));
    if (!u->IPv4 && !loopback) return false;  // a name to look up is libcurl's
    return loopback || !proxied_;             // loopback never goes through a proxy
  }

  std::shared_ptr<Transport> curl() {
    std::call_once(curlOnce_, [this] { curl_ = MakeCurlTransport(options_); });
    return curl_;
  }

  // The rest of a redirect chain the plain road cannot send itself.
  base::Result<Reply> viaCurl(const Request& request, const base::Context& ctx, int redirectsLeft) {
    if (redirectsLeft == options_.MaxRedirects) return curl()->Send(request, ctx);
    TransportOptions rest = options_;
    rest.MaxRedirects = redirectsLeft;
    return MakeCurlTransport(rest)->Send(request, ctx);
  }

  TransportOptions options_;
  bool proxied_ = false;  // plain HTTP to other than loopback goes through a proxy
  std::unique_ptr<Transport> plain_;
  std::once_flag curlOnce_;
  std::shared_ptr<Transport> curl_;
};

}  // namespace

std::shared_ptr<Transport> MakeTransport(TransportOptions options) {
  return std::make_shared<RoadTransport>(std::move(options));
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
  if (ParseSimpleURL(url)) return {};  // a shape libcurl always takes, without loading it
  return CurlCheckURL(url);
}

}  // namespace tn::http
