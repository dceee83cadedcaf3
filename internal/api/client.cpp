/*
 * Sends authenticated GET requests to the service's API and turns the answers into text or
 * failures. Client holds the base URL, the transport, the relogin callback and the run's secret
 * set. get builds each request from the current token and retries once after a 401 by calling the
 * relogin callback. Bodies of non-200 answers are redacted before HttpStatusText quotes them, and
 * DecodeJSON shortens the token the JSON reader quotes in its errors through cutLastRead.
 */
#include "api/client.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/redact.h"
#include "base/strings.h"

namespace tn::api {
namespace {

// 8 << 20 is 8,388,608 bytes; the transport stops reading there and sets Truncated, and a 200
// answer cut this way fails instead of being parsed.
constexpr std::size_t kMaxAPIBody = std::size_t{8} << 20;
constexpr char kTooLarge[] = "响应过大（超过 8 MiB）";
static_assert(kMaxAPIBody == std::size_t{8} << 20);
constexpr char kUserAgent[] = "tnexport/0.1";

// The reader quotes the token it stopped at ("last read: '...'"), which may be most of the
// answer: the quote is cut like any other text of an answer.
std::string cutLastRead(const std::string& message) {
  constexpr std::string_view kMark = "last read: '";
  const std::size_t open = message.find(kMark);
  if (open == std::string::npos) return message;
  const std::size_t from = open + kMark.size();
  // The text before "'; expected " is preferred as the closing quote because the quoted token may
  // itself contain an apostrophe; only without it is the last apostrophe taken.
  std::size_t close = message.rfind("'; expected ");
  if (close == std::string::npos || close < from) close = message.rfind('\'');
  if (close == std::string::npos || close < from) return message;
  const std::string_view quoted = std::string_view(message).substr(from, close - from);
  const std::string_view kept = base::FirstChars(quoted);
  // When base::FirstChars keeps the whole quote, the message comes back unchanged; otherwise a
  // 500-character quote keeps only its first part, then "…", then everything from the closing
  // quote on.
  if (kept.size() == quoted.size()) return message;
  return message.substr(0, from) + std::string(kept) + "…" + message.substr(close);
}

}  // namespace

Client::Client(std::string baseURL, std::string token, std::string clientVersion,
               std::shared_ptr<http::Transport> http, ReloginFunc relogin,
               std::shared_ptr<base::Secrets> secrets)
    : baseURL_(std::move(baseURL)),
      clientVersion_(std::move(clientVersion)),
      http_(std::move(http)),
      relogin_(std::move(relogin)),
      secrets_(secrets ? std::move(secrets) : std::make_shared<base::Secrets>()),
      token_(std::move(token)) {
  // The first token joins the run's secrets before any request, so an answer that echoes it is
  // redacted from the first call on.
  secrets_->Add(token_);
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
  baseURL_.push_back('/');
  if (!http_) {
    http::TransportOptions options;
    options.Timeout = std::chrono::seconds(30);
    http_ = http::MakeTransport(options);
  }
}

std::string Client::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

base::Result<std::string> Client::Get(const base::Context& ctx, const std::string& path) {
  return get(ctx, path, true);
}

base::Result<std::string> Client::get(const base::Context& ctx, const std::string& path,
                                      bool mayRelogin) {
  // The loop runs at most twice: only attempt 0 can reach the continue, because the 401 branch
  // requires attempt == 0.
  for (int attempt = 0;; ++attempt) {
    // The token is read under mu_ on every attempt, so the second attempt uses the replaced token;
    // the snapshot is also compared at the re-login below.
    const std::string token = Token();
    http::Request request;
    request.Method = "GET";
    request.URL = baseURL_ + path;
    request.MaxBody = kMaxAPIBody;
    request.Headers = {{"Accept", "application/json"},
                       {"X-Client-Version", clientVersion_},
                       {"User-Agent", kUserAgent}};
    // An empty token is allowed and simply sends no Authorization header.
    if (!token.empty() && !http::IsBearerToken(token)) {
      // Never sent: a CR or LF in it would add header lines of the service's choosing.
      return base::Fail(fmt::format("请求 {} 失败", path),
                        base::Error("access_token 含有令牌不允许的字符"));
    }
    if (!token.empty()) request.Headers.emplace_back("Authorization", "Bearer " + token);
    if (auto ok = http::CheckURL(request.URL); !ok) return base::Fail(ok.error());

    base::Result<http::Reply> reply = http_->Send(request, ctx);
    if (!reply) return base::Fail(fmt::format("请求 {} 失败", path), reply.error());
    if (reply->BodyError) return base::Fail(*reply->BodyError);

    // Bandwidth passes mayRelogin false, so a refused counter read fails without logging in.
    if (reply->Status == 401 && attempt == 0 && mayRelogin && relogin_) {
      // Tasks that share this client and were refused together log in once: whoever comes
      // second finds the token already replaced and simply tries again with it.
      std::lock_guard relogins(reloginMu_);
      // Only the first waiter on reloginMu_ still sees its own snapshot as the current token;
      // later waiters skip the login.
      if (Token() == token) {
        base::Result<std::string> fresh = relogin_(ctx);
        // A failed re-login ends the call with the relogin error; the 401 itself is not reported.
        if (!fresh) return base::Fail(fresh.error());
        // The new token joins the secrets before it is stored, so no request can carry a token
        // that redaction does not know.
        secrets_->Add(*fresh);
        std::lock_guard lock(mu_);
        token_ = std::move(*fresh);
      }
      continue;
    }
    // Truncation fails only on 200; a cut non-200 body still goes into the status error as far as
    // it was read.
    if (reply->Status == 200 && reply->Truncated) {
      return base::Fail(fmt::format("请求 {} 失败", path), base::Error(kTooLarge));
    }
    if (reply->Status == 200) return std::move(reply->Body);
    // A service or a proxy may echo the request, bearer token included.
    base::HttpStatus status{reply->Status, path, secrets_->Current().Redact(reply->Body)};
    std::string text = HttpStatusText(status);
    return base::Fail(std::move(text), std::move(status));
  }
}

std::string HttpStatusText(const base::HttpStatus& s) {
  // The body is trimmed before it is cut, so a body of only blanks or newlines gives the short
  // form without a colon.
  const std::string_view body = base::FirstChars(base::TrimSpace(s.Body));
  if (body.empty()) return fmt::format("{} 返回 HTTP {}", s.Path, s.Status);
  return fmt::format("{} 返回 HTTP {}：{}", s.Path, s.Status, body);
}

base::Result<base::Json> DecodeJSON(std::string_view body) {
  base::ParseOptions options;
  // With FirstValueOnly, the reader takes only the first JSON value of the body.
  options.FirstValueOnly = true;
  options.LenientUtf8 = true;
  base::Result<base::Json> doc = base::ParseJson(body, options);
  if (!doc) return base::Fail(cutLastRead(doc.error().Text()));
  return doc;
}

}  // namespace tn::api
