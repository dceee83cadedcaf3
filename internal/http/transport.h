#pragma once
// The HTTP(S) transport: one shared client per Service, safe from several tasks at once.
// Any status is a reply; only a failure to talk is an Error.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tn::http {

struct Request {
  std::string Method = "GET";
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;  // in the order they are sent
  std::string Body;
  /// Answer bytes kept; the rest of the body is not read.
  std::size_t MaxBody = std::size_t{8} << 20;
};

struct Reply {
  int Status = 0;
  std::string Body;        // at most MaxBody bytes
  bool Truncated = false;  // the body was longer than MaxBody
  /// Set when the connection failed after the status line and headers arrived: Body holds
  /// what was read before. Time limits and cancellation are never reported here.
  std::optional<base::Error> BodyError;
};

class Transport {
 public:
  virtual ~Transport() = default;
  /// Sends one request. Fails on connection, TLS, time limit or cancellation problems
  /// (cancellation and time limits carry base::Cancelled, an untrusted server certificate
  /// base::UntrustedCertificate), on a redirect to another origin, on a response head over
  /// 100 KiB, and on a header name or value holding CR, LF or NUL (nothing is sent then).
  virtual base::Result<Reply> Send(const Request& request, const base::Context& ctx) = 0;
};

/// Looks up one environment variable; unset and empty are alike (nullopt).
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

struct TransportOptions {
  /// Whole-request time limit: connect, send, redirects and the body to its end; 0 or less
  /// means none.
  std::chrono::milliseconds Timeout{30000};
  int MaxRedirects = 10;
  /// Where SSL_CERT_FILE, SSL_CERT_DIR and the proxy variables are read, once, when the
  /// transport is made; empty reads the process environment.
  EnvLookup Getenv{};
};

/// The program's transport, on libcurl: connection and TLS-session reuse, no cookies,
/// certificates always verified (SSL_CERT_FILE / SSL_CERT_DIR name the trusted roots, else
/// libcurl's own). Proxies come from http_proxy, https_proxy / HTTPS_PROXY, all_proxy /
/// ALL_PROXY and NO_PROXY; loopback addresses never go through a proxy. Redirects are
/// followed by the transport itself and only within the origin (scheme, host and port) of
/// the request; a POST turns into a GET on 301/302/303. Cancelling the context ends a
/// transfer in flight within about 0.1 s. The environment is read once, when the transport
/// is made.
std::shared_ptr<Transport> MakeTransport(TransportOptions options = {});

/// Checks that a request URL can be parsed; the error reads `parse "<url>": <reason>`.
base::Status CheckURL(std::string_view url);

/// True when `token` can travel as a bearer token: one or more of ALPHA, DIGIT, "-", ".",
/// "_", "~", "+", "/", then any number of "=" (b64token, RFC 6750).
bool IsBearerToken(std::string_view token);

}  // namespace tn::http
