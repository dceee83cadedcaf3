#include "config/credentials.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "config/jsonread.h"
#include "config/settings.h"
#include "platform/files.h"

namespace tn::config {
using base::Fail;
using base::Json;

namespace {

// Environment first for the members that are empty, or, for the client members, still at
// their defaults.
void applyEnv(Credentials& c, const platform::System& sys) {
  if (c.Username.empty()) c.Username = sys.Getenv("TN_USERNAME").value_or("");
  if (c.Password.empty()) c.Password = sys.Getenv("TN_PASSWORD").value_or("");
  if (auto v = sys.Getenv("TN_CLIENT_ID");
      v && (c.ClientID.empty() || c.ClientID == DefaultClientID())) {
    c.ClientID = *v;
  }
  if (auto v = sys.Getenv("TN_CLIENT_SECRET");
      v && (c.ClientSecret.empty() || c.ClientSecret == DefaultClientSecret())) {
    c.ClientSecret = *v;
  }
  if (auto v = sys.Getenv("TN_CLIENT_VERSION");
      v && (c.ClientVersion.empty() || c.ClientVersion == kDefaultClientVersion)) {
    c.ClientVersion = *v;
  }
}

// Turns a protected member back into its plain value. Returns false when that is not
// possible; the member is then empty, so the stored text is never used as a secret.
bool openMember(std::string& value, std::string_view key, const platform::System& sys,
                std::vector<std::string>* notices) {
  if (!sys.IsSealed(value)) return true;
  base::Result<std::string> plain = sys.Unseal(value);
  if (plain) {
    value = std::move(*plain);
    return true;
  }
  value.clear();
  if (notices != nullptr) {
    notices->push_back(fmt::format(
        "警告: credentials.json 中的 {} 无法解密（可能来自其他用户或密钥已丢失），已按空值处理",
        key));
  }
  return false;
}

base::Result<Json> sealMember(const std::string& value, std::string_view key,
                              const platform::System& sys) {
  if (value.empty()) return Json::String("");
  base::Result<std::string> sealed = sys.Seal(value);
  if (!sealed) return Fail(fmt::format("无法加密保存 {}", key), sealed.error());
  return Json::String(std::move(*sealed));
}

}  // namespace

const std::string& DefaultClientID() {
  static const std::string id = TN_DEFAULT_CLIENT_ID;
  return id;
}

const std::string& DefaultClientSecret() {
  static const std::string secret = TN_DEFAULT_CLIENT_SECRET;
  return secret;
}

bool Credentials::ApplyDefaults() {
  bool filled = false;
  // Only a real change counts: with an empty deployment default, a blank member that
  // stays blank would otherwise have the file rewritten on every start.
  const auto fill = [&](std::string& field, const std::string& def) {
    if (!base::IsBlank(field) || field == def) return;
    field = def;
    filled = true;
  };
  fill(ClientID, DefaultClientID());
  fill(ClientSecret, DefaultClientSecret());
  fill(ClientVersion, kDefaultClientVersion);
  return filled;
}

base::Result<LoadedCredentials> LoadCredentials(const std::string& path,
                                                const platform::System& sys,
                                                std::vector<std::string>* notices) {
  base::Result<std::string> text = platform::ReadFile(path, kConfigFileLimit);
  if (!text) {
    if (!platform::IsNotFound(text.error())) {
      return Fail("读取 credentials.json 失败", text.error());
    }
    Credentials c;
    applyEnv(c, sys);
    c.ApplyDefaults();
    // The new file gets the defaults only, never values taken from the environment. A
    // failure to write it does not stop the run.
    Credentials stored;
    stored.ApplyDefaults();
    (void)SaveCredentials(path, stored, sys);
    return LoadedCredentials{std::move(c), false};
  }

  Credentials c;
  const JsonField fields[] = {
      {"username", &c.Username},           {"password", &c.Password},
      {"clientId", &c.ClientID},           {"clientSecret", &c.ClientSecret},
      {"clientVersion", &c.ClientVersion},
  };
  if (base::Status s = DecodeObject(SkipBom(*text), fields); !s) {
    return Fail("解析 credentials.json 失败", s.error());
  }
  const bool plain = (!c.Password.empty() && !sys.IsSealed(c.Password)) ||
                     (!c.ClientSecret.empty() && !sys.IsSealed(c.ClientSecret));
  bool opened = openMember(c.Password, "password", sys, notices);
  opened = openMember(c.ClientSecret, "clientSecret", sys, notices) && opened;
  // A secret written in the clear (by hand, or by a run that could not protect it) stays so
  // as long as this machine cannot protect secrets: say so on every run.
  if (plain && notices != nullptr) {
    if (base::Result<std::string> probe = sys.Seal(""); !probe) {
      notices->push_back(fmt::format("密码以明文保存在 {}: {}", path, probe.error().Text()));
    }
  }

  const bool envAccount = sys.Getenv("TN_USERNAME") || sys.Getenv("TN_PASSWORD");
  applyEnv(c, sys);
  // Completing the file must not overwrite a protected value that this user cannot open:
  // it may still be readable by the user who wrote it.
  if (c.ApplyDefaults() && !envAccount && opened) (void)SaveCredentials(path, c, sys);
  return LoadedCredentials{std::move(c), true};
}

Credentials NormalizeCredentials(const Credentials& c, const platform::System& sys) {
  Credentials out = c;
  applyEnv(out, sys);
  out.ApplyDefaults();
  return out;
}

base::Status SaveCredentials(const std::string& path, const Credentials& c,
                             const platform::System& sys) {
  Credentials copy = c;
  copy.ApplyDefaults();
  base::Result<Json> password = sealMember(copy.Password, "password", sys);
  if (!password) return Fail(password.error());
  base::Result<Json> secret = sealMember(copy.ClientSecret, "clientSecret", sys);
  if (!secret) return Fail(secret.error());
  const Json doc = Json::MakeObject({
      {"username", Json::String(copy.Username)},
      {"password", std::move(*password)},
      {"clientId", Json::String(copy.ClientID)},
      {"clientSecret", std::move(*secret)},
      {"clientVersion", Json::String(copy.ClientVersion)},
  });
  return WriteJSON(path, doc, 0600);
}

base::Status ValidateCredentials(const Credentials& c) {
  if (base::IsBlank(c.Username)) return Fail(std::string("邮箱为空"));
  if (c.Password.empty()) return Fail(std::string("密码为空"));
  return {};
}

}  // namespace tn::config
