// One line after an error, where its cause is known and the remedy clear.

#include <fmt/format.h>

#include "base/strings.h"
#include "headless/run.h"

namespace tn::headless {
namespace {

// Gives the text placed after "密码来自" in the login hint. The value after the switch covers a source
// outside the listed cases and falls back to the credentials file.
std::string_view sourceName(PasswordSource s) {
  switch (s) {
    case PasswordSource::CredentialsFile:
      return " credentials.json";
    case PasswordSource::Environment:
      return "环境变量 TN_PASSWORD";
    case PasswordSource::CommandLine:
      return "命令行 --password";
  }
  return " credentials.json";
}

}  // namespace

// The causes are checked in a fixed order: login refusal, untrusted certificate, missed deadline,
// then no matching service. The first match gives the single hint line; anything else gives none.
std::optional<std::string> HintFor(const base::Error& err, const HintFacts& facts) {
  if (const base::LoginRefusal* r = err.Find<base::LoginRefusal>()) {
    if (r->Code == "invalid_grant") {
      const std::string_view from = sourceName(facts.PasswordFrom);
      // Suggests the opposite account kind to the one that was tried.
      if (facts.SubUser) {
        return fmt::format(
            "提示: 邮箱或密码不对（密码来自{}），或这不是子账号：去掉 --sub-user（或把 "
            "settings.json 的 subUser 设为 false）",
            from);
      }
      return fmt::format("提示: 邮箱或密码不对（密码来自{}），或这是子账号：子账号请加 --sub-user",
                         from);
    }
    if (r->Code == "invalid_client") {
      return "提示: 服务不接受这个客户端：检查环境变量 TN_CLIENT_ID / TN_CLIENT_SECRET，或 "
             "credentials.json 的 clientId / clientSecret";
    }
  }
  if (err.Find<base::UntrustedCertificate>() != nullptr) {
    return "提示: 本机不信任服务器的证书；服务用自己的证书颁发机构时，用 SSL_CERT_FILE 指向它的 "
           "PEM 证书文件";
  }
  if (const base::Cancelled* c = err.Find<base::Cancelled>(); c && c->DeadlineExceeded) {
    const std::int64_t limit = facts.TimeoutSeconds;
    // Doubling is skipped at or above 2^40 so the product cannot overflow. For example, 30 gives
    // "--timeout 60s".
    const std::int64_t longer = limit < (std::int64_t{1} << 40) ? limit * 2 : limit;
    return fmt::format("提示: 请求在 {} 秒内没有完成；网络慢时用 --timeout 放宽（例如 --timeout {}s）",
                       limit, longer);
  }
  if (facts.NoServiceMatched) {
    return "提示: 用 tnexport --headless --list 查看账号的订阅和 service id";
  }
  return std::nullopt;
}

std::optional<std::string> BaseURLHint(std::string_view baseURL) {
  std::string_view url = base::TrimSpace(baseURL);
  if (url.empty() || url.find("://") != std::string_view::npos) return std::nullopt;
  while (url.starts_with('/')) url.remove_prefix(1);
  return fmt::format("提示: 基址要以 http:// 或 https:// 开头，例如 https://{}", url);
}

}  // namespace tn::headless
