#pragma once
// The login credentials, their file credentials.json and the TN_ environment variables.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/system.h"

namespace tn::config {

struct Credentials {
  std::string Username;
  std::string Password;
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientVersion;

  /// Fills blank client members with the defaults; true when that changed at least one.
  bool ApplyDefaults();
  bool operator==(const Credentials&) const = default;
};

/// The deployment's default client id and secret, and "1.0.3".
const std::string& DefaultClientID();
const std::string& DefaultClientSecret();
inline constexpr char kDefaultClientVersion[] = "1.0.3";

struct LoadedCredentials {
  Credentials Value;
  bool Found = false;
};

/// Loads credentials.json, creating or completing it (see the README), with the environment
/// and protection of `sys`; protected values are turned back into plain ones. A protected
/// value that cannot be turned back is read as empty, adds one line for the user to
/// `notices` (when given), and keeps the file from being rewritten so the stored value is
/// not lost. A secret that the file holds in the clear while this machine cannot protect
/// secrets adds "密码以明文保存在 <path>: <reason>".
base::Result<LoadedCredentials> LoadCredentials(const std::string& path,
                                                const platform::System& sys,
                                                std::vector<std::string>* notices);
/// A copy with the environment of `sys` and then the defaults applied.
Credentials NormalizeCredentials(const Credentials& c, const platform::System& sys);
/// Writes credentials.json (0600) with the password and client secret protected by `sys`.
/// Fails rather than store a secret in the clear when it cannot be protected. A link at
/// `path` is followed and stays.
base::Status SaveCredentials(const std::string& path, const Credentials& c,
                             const platform::System& sys);
/// "邮箱为空" or "密码为空".
base::Status ValidateCredentials(const Credentials& c);

}  // namespace tn::config
