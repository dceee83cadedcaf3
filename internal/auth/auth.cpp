#include "auth/auth.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/strings.h"

namespace tn::auth {
namespace {

constexpr std::size_t kMaxTokenBody = std::size_t{2} << 20;
constexpr std::size_t kSnippet = 300;
constexpr char kRedacted[] = "<redacted>";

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
};

TokenAnswer decodeAnswer(std::string_view body) {
  TokenAnswer a;
  // One bad byte in some member must not cost the token: invalid UTF-8 is read as U+FFFD.
  base::ParseOptions options;
  options.LenientUtf8 = true;
  base::Result<base::Json> doc = base::ParseJson(body, options);
  if (!doc || !doc->IsObject()) return a;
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
    } else if (base::EqualFold(name, "expires_in") && value.IsNumber()) {
      const std::string& t = value.Text();
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      if (ec == std::errc() && end == t.data() + t.size()) a.ExpiresIn = n;
    }
  }
  return a;
}

// Replaces the secrets in a text, the longest first so that no part of one survives.
std::string redact(std::string text, std::vector<std::string_view> secrets) {
  std::erase_if(secrets, [](std::string_view s) { return s.empty(); });
  std::sort(secrets.begin(), secrets.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view s : secrets) text = base::ReplaceAll(text, s, kRedacted);
  return text;
}

// The first 300 bytes of a body, trimmed. A secret that the cut would split is cut before
// it and marked, so that no part of it is shown.
std::string snippet(std::string_view body, const std::vector<std::string_view>& secrets) {
  std::size_t cut = std::min(body.size(), kSnippet);
  bool marked = false;
  for (std::string_view s : secrets) {
    if (s.empty() || cut < kSnippet) continue;
    const std::size_t from = s.size() > kSnippet ? 0 : kSnippet - s.size() + 1;
    const std::size_t at = body.find(s, from);
    if (at != std::string_view::npos && at < cut) {
      cut = at;
      marked = true;
    }
  }
  std::string out(body.substr(0, cut));
  if (marked) out += kRedacted;
  return std::string(base::TrimSpace(out));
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
    http = http::MakeCurlTransport(options);
  }
  base::Result<http::Reply> reply = http->Send(request, ctx);
  if (!reply) return base::Fail("登录请求失败", reply.error());
  // A body that broke off is used as far as it came.
  const TokenAnswer answer = decodeAnswer(reply->Body);
  const std::vector<std::string_view> secrets = {password, ClientSecret};

  if (reply->Status == 200 && !answer.AccessToken.empty()) {
    Token t;
    t.AccessToken = answer.AccessToken;
    t.RefreshToken = answer.RefreshToken;
    t.TokenType = answer.TokenType;
    t.ExpiresIn = answer.ExpiresIn;
    return t;
  }
  base::LoginRefusal refusal;
  refusal.Status = reply->Status;
  if (reply->Status == 200) {
    refusal.Message = "响应里没有 access_token";
  } else {
    refusal.Code = redact(answer.Error, secrets);
    std::string message = answer.Message;
    if (message.empty()) message = answer.ErrorDescription;
    if (message.empty()) message = snippet(reply->Body, secrets);
    refusal.Message = redact(std::move(message), secrets);
  }
  refusal.Body = redact(std::move(reply->Body), secrets);
  std::string text = RefusalText(refusal);
  return base::Fail(std::move(text), std::move(refusal));
}

}  // namespace tn::auth
