#pragma once
// The HTTP(S) transport: one shared client per Service, safe from several tasks at once.
// Any status is a reply; only a failure to talk is an Error.

#include <chrono>
#include <cstddef>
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
  /// (cancellation and time limits carry base::Cancelled).
  virtual base::Result<Reply> Send(const Request& request, const base::Context& ctx) = 0;
};

struct TransportOptions {
  /// Whole-request time limit: connect, send, redirects and the body to its end; 0 or less
  /// means none.
  std::chrono::milliseconds Timeout{30000};
  int MaxRedirects = 10;
};

/// The libcurl transport: connection and TLS-session reuse, proxies from the environment
/// (loopback addresses never go through a proxy), no cookies, certificates always verified
/// (SSL_CERT_FILE / SSL_CERT_DIR, read when the transport is made, name the trusted roots).
/// Redirects are followed by the transport itself: never from https to http, a POST turns
/// into a GET on 301/302/303, "Authorization" is dropped when the host changes, and a body
/// is never sent on to another host (that redirect fails instead).
std::shared_ptr<Transport> MakeCurlTransport(TransportOptions options = {});

/// Checks that a request URL can be parsed; the error reads `parse "<url>": <reason>`.
base::Status CheckURL(std::string_view url);

}  // namespace tn::http
