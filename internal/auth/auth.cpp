#include "auth/auth.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/lenient.h"
#include "base/redact.h"
#include "base/strings.h"

namespace tn::auth {
namespace {

constexpr std::size_t kMaxTokenBody = std::size_t{2} << 20;
constexpr char kTooLarge[] = "响应过大（超过 2 MiB）";
static_assert(kMaxTokenBody == std::size_t{2} << 20);

// application/x-www-form-urlencoded escaping of one value: letters, digits and -_.~ stay,
// a blank becomes "+", everything else %XX.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The token endpoint's answer; members that are missing or of another type stay empty.
struct TokenAnswer {
  std::string AccessToken, RefreshToken, TokenType, Error, ErrorDescription, Message;
  std::int64_t ExpiresIn = 0;
  std::optional<std::string> ParseError;  // the reader's message when the body is no JSON
};

// The reader quotes the token it stopped at ("last read: '...'"): that is text of the
// answer, maybe the echoed password cut in two, so the message goes without it.
std::string withoutLastRead(std::string message) {
  const std::size_t at = message.find("; last read: ");
  if (at == std::string::npos) return message;
  const std::size_t expected = message.rfind("; expected ");
  std::string out = message.substr(0, at);
  if (expected != std::string::npos && expected > at) out += message.substr(expected);
  return out;
}

TokenAnswer decodeAnswer(std::string_view body) {
  TokenAnswer a;
  // One bad byte in some member must not cost the token: invalid UTF-8 is read as U+FFFD.
  base::ParseOptions options;
  options.LenientUtf8 = true;
  base::Result<base::Json> doc = base::ParseJson(body, options);
  if (!doc) {
    a.ParseError = withoutLastRead(doc.error().Text());
    return a;
  }
  if (!doc->IsObject()) return a;
  auto setString = [](std::string& field, const base::Json& v) {
    if (v.IsString()) field = v.Text();
  };
  for (const auto& [name, value] : doc->Members()) {
    if (base::EqualFold(name, "access_token")) {
      setString(a.AccessToken, value);
    } else if (base::EqualFold(name, "refresh_token")) {
      setString(a.RefreshToken, value);
    } else if (base::EqualFold(name, "token_type")) {
      setString(a.TokenType, value);
    } else if (base::EqualFold(name, "error")) {
      setString(a.Error, value);
    } else if (base::EqualFold(name, "error_description")) {
      setString(a.ErrorDescription, value);
    } else if (base::EqualFold(name, "message")) {
      setString(a.Message, value);
    } else if (base::EqualFold(name, "expires_in")) {
      // An odd number ("1e400", "3.5", twenty digits) affects only this member, which
      // nothing relies on.
      a.ExpiresIn = base::AsInt64(&value);
    }
  }
  return a;
}

// Why a 200 answer gives no usable token, or nothing when it does.
std::optional<std::string> tokenProblem(const TokenAnswer& answer) {
  if (answer.ParseError) return "解析响应失败: " + *answer.ParseError;
  if (answer.AccessToken.empty()) return "响应里没有 access_token";
  // The token goes into an "Authorization" header line; a CR or LF in it would add lines
  // of the service's choosing to every request.
  if (!http::IsBearerToken(answer.AccessToken)) return "access_token 含有令牌不允许的字符";
  return std::nullopt;
}

}  // namespace

std::string JoinURL(const std::string& base, const std::string& path) {
  if (!base.empty() && base.back() == '/') return base + path;
  return base + "/" + path;
}

std::string RefusalText(const base::LoginRefusal& r) {
  std::vector<std::string> parts;
  if (r.Status != 0) parts.push_back(fmt::format("HTTP {}", r.Status));
  if (!r.Code.empty()) parts.push_back(r.Code);
  if (!r.Message.empty()) parts.push_back(r.Message);
  if (parts.empty()) return "登录失败";
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += "：" + parts[i];
  return out;
}

base::Result<Token> Client::Login(const base::Context& ctx, const std::string& username,
                                  const std::string& password) const {
  // Fields in name order: client_id, client_secret, grant_type, password, username.
  const std::string form = "client_id=" + queryEscape(ClientID) +
                           "&client_secret=" + queryEscape(ClientSecret) +
                           "&grant_type=password&password=" + queryEscape(password) +
                           "&username=" + queryEscape(username);

  http::Request request;
  request.Method = "POST";
  request.URL = JoinURL(BaseURL, SubUser ? "oauth/sub-user/token" : "oauth/token");
  request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"},
                     {"X-Client-Version", ClientVersion},
                     {"User-Agent", "tnexport/0.1"}};
  request.Body = form;
  request.MaxBody = kMaxTokenBody;
  if (auto ok = http::CheckURL(request.URL); !ok) return base::Fail(ok.error());

  std::shared_ptr<http::Transport> http = HTTP;
  if (!http) {
    http::TransportOptions options;
    options.Timeout = std::chrono::seconds(30);
    http = http::MakeTransport(options);
  }
  base::Result<http::Reply> reply = http->Send(request, ctx);
  if (!reply) return base::Fail("登录请求失败", reply.error());

  base::LoginRefusal refusal;
  refusal.Status = reply->Status;
  // A body that broke off is read as far as it came; one over the limit not at all.
  const TokenAnswer answer = reply->Truncated ? TokenAnswer{} : decodeAnswer(reply->Body);
  if (reply->Truncated) {
    refusal.Message = kTooLarge;
  } else if (reply->Status == 200) {
    std::optional<std::string> problem = tokenProblem(answer);
    if (!problem) {
      Token t;
      t.AccessToken = answer.AccessToken;
      t.RefreshToken = answer.RefreshToken;
      t.TokenType = answer.TokenType;
      t.ExpiresIn = answer.ExpiresIn;
      return t;
    }
    refusal.Message = std::move(*problem);
  } else {
    refusal.Code = answer.Error;
    refusal.Message = answer.Message;
    if (refusal.Message.empty()) refusal.Message = answer.ErrorDescription;
  }

  // Whatever of the answer is shown goes without the secrets and within 200 characters; a
  // token it carries, usable or not, is one of them.
  std::vector<std::string> secrets{password, ClientSecret, answer.AccessToken, answer.RefreshToken};
  const base::Redactor redactor =
      Secrets ? Secrets->Current(std::move(secrets)) : base::Redactor(std::move(secrets));
  refusal.Code = redactor.Excerpt(refusal.Code);
  if (refusal.Message.empty() && reply->Status != 200) {
    refusal.Message = std::string(base::TrimSpace(redactor.Excerpt(reply->Body)));
  } else {
    refusal.Message = redactor.Excerpt(refusal.Message);
  }
  refusal.Body = redactor.Redact(reply->Body);
  std::string text = RefusalText(refusal);
  return base::Fail(std::move(text), std::move(refusal));
}

}  // namespace tn::auth
