// What the transport's two roads share.

#include "http/common.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/strings.h"

namespace tn::http {
namespace {

using namespace std::string_view_literals;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// Digits only, no leading zero, at most `max`.
std::optional<unsigned> number(std::string_view s, unsigned max) {
  if (s.empty() || s.size() > 5 || (s[0] == '0' && s.size() > 1)) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// A dotted IPv4 address as libcurl writes it back: four parts, no leading zeros.
bool isDottedIPv4(std::string_view host) {
  const std::vector<std::string_view> parts = base::Split(host, '.');
  return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
           return p.size() <= 3 && number(p, 255);
         });
}

// Lower-case letters, digits, "-" and ".", no empty label, and some label starting with a
// letter: libcurl reads a host whose labels all start with a digit as a number to normalise.
bool isPlainName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  bool letterLabel = false;
  for (std::string_view label : base::Split(host, '.')) {
    if (label.empty()) return false;
    for (char c : label) {
      if (!isLower(c) && !isDigit(c) && c != '-') return false;
    }
    letterLabel = letterLabel || isLower(label[0]);
  }
  return letterLabel;
}

bool isTargetChar(char c) {
  return isLower(c) || (c >= 'A' && c <= 'Z') || isDigit(c) ||
         "-._~!$&'()*+,;=:@/"sv.find(c) != std::string_view::npos;
}

// "/" and then path characters, no "." or ".." segment (libcurl would take them out), and an
// optional query that may also hold "?".
bool isPlainTarget(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  bool query = false;
  std::size_t segment = 1;
  for (std::size_t i = 1; i <= target.size(); ++i) {
    const bool end = i == target.size();
    const char c = end ? '/' : target[i];
    if (!query && (c == '/' || c == '?')) {
      const std::string_view seg = target.substr(segment, i - segment);
      if (seg == "." || seg == "..") return false;
      segment = i + 1;
      if (c == '?') query = true;
      continue;
    }
    if (end) break;
    if (c == '%') {
      if (i + 2 >= target.size() || base::HexValue(target[i + 1]) < 0 ||
          base::HexValue(target[i + 2]) < 0) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!isTargetChar(c) && !(query && c == '?')) return false;
  }
  return true;
}

}  // namespace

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

std::optional<SimpleURL> ParseSimpleURL(std::string_view url) {
  SimpleURL out;
  std::string_view rest;
  if (url.starts_with("http://")) {
    out.Scheme = url.substr(0, 4);
    out.Port = 80;
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    out.Scheme = url.substr(0, 5);
    out.Port = 443;
    rest = url.substr(8);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = rest.find('/');
  if (slash == rest.npos) return std::nullopt;  // libcurl would add the "/"
  std::string_view host = rest.substr(0, slash);
  if (const std::size_t colon = host.find(':'); colon != host.npos) {
    const std::optional<unsigned> port = number(host.substr(colon + 1), 65535);
    if (!port || *port == 0 || *port == out.Port) return std::nullopt;
    out.Port = static_cast<std::uint16_t>(*port);
    host = host.substr(0, colon);
  }
  out.IPv4 = isDottedIPv4(host);
  if (!out.IPv4 && !isPlainName(host)) return std::nullopt;
  out.Host = host;
  out.Target = rest.substr(slash);
  if (!isPlainTarget(out.Target)) return std::nullopt;
  return out;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool RedirectTurnsIntoGet(long status, std::string_view method) {
  return (status == 303 && method != "HEAD") ||
         ((status == 301 || status == 302) && method == "POST");
}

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

void DropHeader(std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return base::EqualFold(h.first, name); });
}

bool BreaksHeaderLine(std::string_view s) { return s.find_first_of("\r\n\0"sv) != s.npos; }

Origin OriginOf(const SimpleURL& url) {
  return Origin{std::string(url.Scheme), std::string(url.Host), std::to_string(url.Port)};
}

base::Result<Reply> Follow(const Request& request, const base::Context& ctx,
                           const TransportOptions& options, const std::string& shown,
                           const std::optional<Origin>& first, const Road& road) {
  using Clock = std::chrono::steady_clock;
  auto fail = [&](const std::string& what, base::Error::Detail detail = {}) {
    return base::Fail(fmt::format("{} \"{}\": {}", request.Method, shown, what), std::move(detail));
  };
  for (const auto& [name, value] : request.Headers) {
    if (BreaksHeaderLine(name) || BreaksHeaderLine(value)) {
      return fail("请求头含有回车、换行或空字符，未发送");
    }
  }
  if (ctx.Cancelled()) return fail("请求已取消", base::Cancelled{false});
  Deadlines deadlines{ctx.Deadline, std::nullopt};
  if (options.Timeout.count() > 0) {
    deadlines.Own = Clock::now() + options.Timeout;
    if (!deadlines.Any || *deadlines.Own < *deadlines.Any) deadlines.Any = deadlines.Own;
  }
  if (deadlines.Any && Clock::now() >= *deadlines.Any) {
    return fail("请求超时", base::Cancelled{true});
  }

  Hop hop{request.Method, request.URL, request.Body, request.Headers};
  for (int redirects = 0;; ++redirects) {
    Round round = road.Send(hop, redirects, deadlines);
    if (round.Final) return std::move(*round.Final);
    switch (round.Outcome) {
      case Round::End::Cancelled:
        return fail("请求已取消", base::Cancelled{false});
      case Round::End::TimedOut:
        return fail("请求超时", base::Cancelled{true});
      case Round::End::Failed:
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
    if (!IsRedirect(round.Status) || round.Location.empty()) {
      Reply reply;
      reply.Status = round.Status;
      reply.Body = std::move(round.Body);
      reply.Truncated = round.Truncated;
      return reply;
    }
    // A redirect, followed here so that each step can be checked.
    if (redirects >= options.MaxRedirects) {
      return fail(fmt::format("重定向超过 {} 次", options.MaxRedirects));
    }
    const std::optional<std::string> target = road.Resolve(hop, round.Location);
    if (!target) return fail(fmt::format("不支持的重定向地址 {}", round.Location));
    if (std::optional<std::string> refusal =
            RedirectRefusal(first, shown, *target, road.OriginOf(*target))) {
      return fail(*refusal);
    }
    if (RedirectTurnsIntoGet(round.Status, hop.Method)) {
      hop.Method = "GET";
      hop.Body.clear();
      DropHeader(hop.Headers, "Content-Type");
      DropHeader(hop.Headers, "Content-Length");
    }
    hop.URL = *target;
  }
}

}  // namespace tn::http
