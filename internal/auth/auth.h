#pragma once
// Token login: an OAuth password grant against the service's token endpoint.

#include <cstdint>
#include <memory>
#include <string>

#include "http/transport.h"
#include "base/context.h"
#include "base/error.h"

namespace tn::auth {

/// The login client, built by the caller for each login.
struct Client {
  std::shared_ptr<http::Transport> HTTP;
  std::string BaseURL;
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientVersion;
  bool SubUser = false;

  /// Posts the password grant. Returns the token, or an error: a refusal carries
  /// base::LoginRefusal (status, code, message, redacted body) and reads "HTTP 401：code：msg";
  /// a transport failure reads "登录请求失败: ...".
  base::Result<struct Token> Login(const base::Context& ctx, const std::string& username,
                                   const std::string& password) const;
};

struct Token {
  std::string AccessToken;  ///< never empty
  std::string RefreshToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
};

/// The text of a login refusal: "HTTP %d", code and message joined by "：", or "登录失败".
std::string RefusalText(const base::LoginRefusal& r);

/// Joins a base URL and a relative path with exactly one "/" added when the base lacks it.
std::string JoinURL(const std::string& base, const std::string& path);

}  // namespace tn::auth
