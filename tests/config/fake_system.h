#pragma once
// Test helpers for configuration code: readable records in failure messages, and a System
// whose environment and configuration folder come from the test. Sealing goes through the
// real platform code; its key lives under $XDG_DATA_HOME, which tests point at a temporary
// folder with EnvVar.

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "base/json.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "platform/system.h"

namespace tn::config {
inline void PrintTo(const Credentials& c, std::ostream* os) {
  *os << "{" << c.Username << ", " << c.Password << ", " << c.ClientID << ", " << c.ClientSecret
      << ", " << c.ClientVersion << "}";
}
inline void PrintTo(const Settings& s, std::ostream* os) {
  *os << base::WriteJson(s.ToJson(), {.Indent = 0});
}
}  // namespace tn::config

namespace tn::testing {

/// Sets (or, with nullopt, unsets) a process environment variable for one scope.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class FakeSystem final : public platform::System {
 public:
  std::map<std::string, std::string, std::less<>> env;
  /// nullopt makes ConfigDir fail.
  std::optional<std::filesystem::path> configDir = "/nonexistent/config";

  base::Result<std::filesystem::path> ConfigDir() const override {
    if (!configDir) return base::Fail(std::string("no config folder"));
    return *configDir;
  }
  /// When set, these replace the real folders; an empty path makes the call fail.
  std::optional<std::filesystem::path> dataDir, exe, workDir;

  base::Result<std::filesystem::path> LocalDataDir() const override {
    return dataDir ? given(*dataDir) : real_->LocalDataDir();
  }
  base::Result<std::filesystem::path> ExecutablePath() const override {
    return exe ? given(*exe) : real_->ExecutablePath();
  }
  base::Result<std::filesystem::path> WorkingDir() const override {
    return workDir ? given(*workDir) : real_->WorkingDir();
  }
  std::optional<std::string> Getenv(std::string_view name) const override {
    auto it = env.find(name);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
  }
  bool StdioIsConsole() const override { return false; }
  base::Result<std::string> Seal(std::string_view secret) const override {
    return real_->Seal(secret);
  }
  bool IsSealed(std::string_view stored) const override { return real_->IsSealed(stored); }
  base::Result<std::string> Unseal(std::string_view sealed) const override {
    return real_->Unseal(sealed);
  }
  base::Status OpenFolder(const std::filesystem::path&) const override { return {}; }

 private:
  static base::Result<std::filesystem::path> given(const std::filesystem::path& p) {
    if (p.empty()) return base::Fail(std::string("not known"));
    return p;
  }
  std::unique_ptr<platform::System> real_ = platform::MakeSystem();
};

}  // namespace tn::testing
