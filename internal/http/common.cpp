// Origins, redirect rules and the redirect loop of the transport.

#include "http/common.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

#include "base/strings.h"

namespace tn::http {

using namespace std::string_view_literals;

// Each lookup calls getenv at the time it is made, and a variable set to the empty string comes
// back as nullopt, the same as an unset one.
EnvLookup ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
}

std::string OriginText(const Origin& o) {
  const bool defaultPort =
      (o.Scheme == "http" && o.Port == "80") || (o.Scheme == "https" && o.Port == "443");
  return defaultPort ? o.Scheme + "://" + o.Host : o.Scheme + "://" + o.Host + ":" + o.Port;
}

// Only these five statuses are followed. Any other 3xx, such as 300 or 304, reaches the caller as
// an ordinary reply.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A 303 turns every method except HEAD into a GET. A 301 or 302 does so only for a POST, so a PUT
// redirected by a 302 keeps its method and body, and a 307 or 308 never changes the request.
bool RedirectTurnsIntoGet(long status, std::string_view method) {
  return (status == 303 && method != "HEAD") ||
         ((status == 301 || status == 302) && method == "POST");
}

// The scheme check comes first, so a target that could not be parsed, or one with a scheme such as
// ftp, is reported as unsupported rather than as another origin. When the first origin is unknown,
// every redirect is refused, and the message names the request by `shown`.
std::optional<std::string> RedirectRefusal(const std::optional<Origin>& firstOrigin,
                                           const std::string& shown, const std::string& target,
                                           const std::optional<Origin>& to) {
  if (!to || (to->Scheme != "http" && to->Scheme != "https")) {
    return fmt::format("不支持的重定向地址 {}", CurlDisplayURL(target));
  }
  if (!firstOrigin || !(*firstOrigin == *to)) {
    return fmt::format("拒绝从 {} 重定向到另一个源 {}",
                       firstOrigin ? OriginText(*firstOrigin) : shown, OriginText(*to));
  }
  return std::nullopt;
}

// Every header whose name EqualFold matches is removed, not just the first one.
void DropHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return base::EqualFold(h.first, name); });
}

// The "\0"sv literal keeps the NUL as a third character to search for; as a plain C string, the
// set would end at the NUL.
bool BreaksHeaderLine(std::string_view s) { return s.find_first_of("\r\n\0"sv) != s.npos; }

// The loop scans the leading run of allowed characters, and after at least one of them only '='
// may follow. For example, "ab+/==" passes, "==" fails because i stays 0, and "a=b" fails because
// a 'b' comes after the '='.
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

base::Result<Reply> Follow(const Request& request, const base::Context& ctx,
                           const TransportOptions& options, const std::string& shown,
                           const std::optional<Origin>& first, const Road& road) {
  using Clock = std::chrono::steady_clock;
  // Every error from this function is prefixed with the method and `shown`, and may carry a detail
  // such as base::Cancelled for callers to branch on.
  auto fail = [&](const std::string& what, base::Error::Detail detail = {}) {
    return base::Fail(fmt::format("{} \"{}\": {}", request.Method, shown, what), std::move(detail));
  };
  // Every header is checked before the first hop, so one bad value fails the request with nothing
  // sent.
  for (const auto& [name, value] : request.Headers) {
    if (BreaksHeaderLine(name) || BreaksHeaderLine(value)) {
      return fail("请求头含有回车、换行或空字符，未发送");
    }
  }
  // The flag in base::Cancelled is false for a stop and true for a time limit, as in each branch
  // below.
  if (ctx.Cancelled()) return fail("请求已取消", base::Cancelled{false});
  // Any starts as the context's deadline and becomes the transport's own limit when that limit
  // comes first. Own keeps the transport's limit alone. For example, with a 30 s timeout and a
  // context deadline 10 s away, Any is the context's deadline and Own is now plus 30 s.
  Deadlines deadlines{ctx.Deadline, std::nullopt};
  if (options.Timeout.count() > 0) {
    deadlines.Own = Clock::now() + options.Timeout;
    if (!deadlines.Any || *deadlines.Own < *deadlines.Any) deadlines.Any = deadlines.Own;
  }
  // Only a context deadline can already have passed here, because Own was just set to now plus a
  // positive timeout.
  if (deadlines.Any && Clock::now() >= *deadlines.Any) {
    return fail("请求超时", base::Cancelled{true});
  }

  Hop hop{request.Method, request.URL, request.Body, request.Headers};
  // `redirects` counts the redirects followed so far. The same deadlines serve every hop, so the
  // whole chain shares one time limit.
  for (int redirects = 0;; ++redirects) {
    Round round = road.Send(hop, redirects, deadlines);
    switch (round.Outcome) {
      case Round::End::Cancelled:
        return fail("请求已取消", base::Cancelled{false});
      case Round::End::TimedOut:
        return fail("请求超时", base::Cancelled{true});
      case Round::End::Failed:
        // A failure after the head arrived still counts as a reply: the status and the partial
        // body go back with BodyError instead of an error.
        if (round.BodyFailed) {
          Reply reply;
          reply.Status = round.Status;
          reply.Body = std::move(round.Body);
          reply.BodyError = base::Error(
              fmt::format("{} \"{}\": 读取响应失败: {}", request.Method, shown, round.Detail));
          return reply;
        }
        return fail(round.Detail, std::move(round.Kind));
      case Round::End::Done:
        break;
    }
    // A redirect status without a Location is returned as an ordinary reply.
    if (!IsRedirect(round.Status) || round.Location.empty()) {
      Reply reply;
      reply.Status = round.Status;
      reply.Body = std::move(round.Body);
      reply.Truncated = round.Truncated;
      return reply;
    }
    // A redirect, followed here so that each step can be checked.
    if (redirects >= options.MaxRedirects) {
      // With MaxRedirects at 10, ten redirects are followed and the eleventh is refused here, when
      // `redirects` has reached 10.
      return fail(fmt::format("重定向超过 {} 次", options.MaxRedirects));
    }
    const std::optional<std::string> target = road.Resolve(hop, round.Location);
    if (!target) return fail(fmt::format("不支持的重定向地址 {}", round.Location));
    // Every target is checked against the first request's origin, not the previous hop's.
    if (std::optional<std::string> refusal =
            RedirectRefusal(first, shown, *target, road.OriginOf(*target))) {
      return fail(*refusal);
    }
    // Content-Type and Content-Length are dropped along with the body, so the GET does not
    // announce a body it no longer carries.
    if (RedirectTurnsIntoGet(round.Status, hop.Method)) {
      hop.Method = "GET";
      hop.Body.clear();
      DropHeader(hop.Headers, "Content-Type");
      DropHeader(hop.Headers, "Content-Length");
    }
    // All other headers carry over unchanged to the next hop, which the same-origin check above
    // permits.
    hop.URL = *target;
  }
}

}  // namespace tn::http
