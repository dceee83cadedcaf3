#pragma once
// What a transport shares with the rest of the http role: origins, the redirect rules and
// the loop that follows redirects (transport_curl.cpp sends each hop).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/transport.h"

namespace tn::http {

/// The parts of a URL that decide whether a redirect stays with the same server.
struct Origin {
  std::string Scheme, Host, Port;  // Port in digits, the scheme's default when the URL has none
  bool operator==(const Origin&) const = default;
};

/// "scheme://host", with ":port" unless it is the scheme's default.
std::string OriginText(const Origin& o);

/// `url` with any user name and password taken out, as libcurl writes it back.
std::string CurlDisplayURL(const std::string& url);

/// The process environment as an EnvLookup.
EnvLookup ProcessEnvironment();

bool IsRedirect(long status);
/// Why a redirect from a request to `firstOrigin` (shown as `shown` when unknown) may not be
/// followed to `target` of origin `to`; nullopt when it may. Only the service's own origin is
/// followed: another host could answer the token request with a token of its own, or read
/// what the request carries.
std::optional<std::string> RedirectRefusal(const std::optional<Origin>& firstOrigin,
                                           const std::string& shown, const std::string& target,
                                           const std::optional<Origin>& to);
/// True when a redirect with `status` turns a `method` request into a GET without a body.
bool RedirectTurnsIntoGet(long status, std::string_view method);
void DropHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);
/// A CR or LF would end the header line and start another one of the sender's choosing; a
/// NUL cuts it short.
bool BreaksHeaderLine(std::string_view s);

/// A request as it goes from redirect to redirect.
struct Hop {
  std::string Method, URL, Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

/// The time limits of one request: the earliest of the context's deadline and the
/// transport's own limit (Any), and that limit alone (Own).
struct Deadlines {
  std::optional<std::chrono::steady_clock::time_point> Any, Own;
};

/// What sending one hop came to.
struct Round {
  enum class End { Done, Cancelled, TimedOut, Failed };
  End Outcome = End::Done;
  int Status = 0;
  std::string Body;  // at most the body limit
  bool Truncated = false;
  bool BodyFailed = false;   // failed after the status line and head: a reply with BodyError
  std::string Detail;        // why it failed
  base::Error::Detail Kind;  // what a failure carries for the callers to branch on
  std::string Location;      // where a redirect points; empty: nowhere
};

/// How a transport sends a hop (`redirects` followed before it), reads a redirect's Location as
/// a whole URL (nullopt when it cannot), and finds a URL's origin.
struct Road {
  std::function<Round(const Hop&, int redirects, const Deadlines&)> Send;
  std::function<std::optional<std::string>(const Hop&, const std::string& location)> Resolve;
  std::function<std::optional<Origin>(const std::string& url)> OriginOf;
};

/// Sends `request` on `road`: headers that would break their line, a
/// cancelled context and a passed deadline stop it before anything is sent; redirects are
/// followed within `first`, the origin of the request, up to the transport's limit, a POST
/// turning into a GET on 301/302/303. Errors read "<method> \"<shown>\": <what>".
base::Result<Reply> Follow(const Request& request, const base::Context& ctx,
                           const TransportOptions& options, const std::string& shown,
                           const std::optional<Origin>& first, const Road& road);

}  // namespace tn::http
