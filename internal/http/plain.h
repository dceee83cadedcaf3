#pragma once
// The plain road of the transport: HTTP/1.1 over a socket of its own, straight to an IPv4
// address or localhost, without libcurl.

#include <functional>
#include <memory>

#include "http/transport.h"

namespace tn::http {

/// Sends what the plain road cannot (a redirect to a URL of another shape within the same
/// origin) the rest of the way, with at most `redirectsLeft` further redirects.
using HandOver =
    std::function<base::Result<Reply>(const Request&, const base::Context&, int redirectsLeft)>;

/// A transport for URLs that ParseSimpleURL takes with scheme "http" and a host that is a
/// dotted IPv4 address or "localhost"; it keeps the promises of MakeCurlTransport for them.
/// Null where the system has no such road (Windows).
std::unique_ptr<Transport> MakePlainTransport(const TransportOptions& options, HandOver handOver);

}  // namespace tn::http
