#pragma once
// Token login: an OAuth password grant against the service's token endpoint.

#include <cstdint>
#include <memory>
#include <string>

#include "http/transport.h"
#include "base/context.h"
#include "base/error.h"
#include "base/redact.h"

namespace tn::auth {

/// The login client, built by the caller for each login.
struct Client {
  std::shared_ptr<http::Transport> HTTP;
  std::string BaseURL;
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientVersion;
  bool SubUser = false;
  /// The run's secrets (the tokens issued so far): taken out of what is quoted, besides the
  /// password and client secret. May be null.
  std::shared_ptr<base::Secrets> Secrets{};

  /// Posts the password grant. Returns the token, or an error: a refusal carries
  /// base::LoginRefusal (status, code, message, redacted body) and reads "HTTP 401：code：msg";
  /// a transport failure reads "登录请求失败: ...". A 200 answer without a usable token
  /// (not JSON, no access_token, characters a bearer token may not hold) and an answer over
  /// 2 MiB are refusals too. Texts quoted from the answer are cut at 200 characters, and
  /// the password, the client secret, the run's secrets and any token in the answer are
  /// taken out of them in every encoded form.
  base::Result<struct Token> Login(const base::Context& ctx, const std::string& username,
                                   const std::string& password) const;
};

struct Token {
  std::string AccessToken;  ///< never empty
  std::string RefreshToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
};

/// The text of a login refusal: "HTTP <status>", code and message joined by "：", or "登录失败".
std::string RefusalText(const base::LoginRefusal& r);

/// Joins a base URL and a relative path with exactly one "/" added when the base lacks it.
std::string JoinURL(const std::string& base, const std::string& path);

}  // namespace tn::auth
