#include "tnexport/run.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "base/version.h"
#include "platform/files.h"

namespace tn::cmd {
namespace fs = std::filesystem;

int DefaultHandOver(const StartupState& state) {
  return state.Flags.headless ? RunHeadlessBranch(state) : RunInteractiveBranch(state);
}

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const platform::System& sys, const HandOver& handOver) {
  const config::Paths defaults = config::DefaultPaths(sys);
  ParseOutcome parsed = ParseFlags(args);
  // Help asked for is the program's output (tnexport -h | less); after a bad command line
  // it explains the problem and goes with it to the error stream.
  if (parsed.kind == ParseOutcome::Kind::Help) {
    out << Usage(defaults.Dir);
    return 0;
  }
  if (parsed.kind == ParseOutcome::Kind::Bad) {
    err << parsed.problem << "\n" << Usage(defaults.Dir);
    return 2;
  }
  if (!parsed.ignored.empty()) {
    std::string words;
    for (const std::string& a : parsed.ignored) words += (words.empty() ? "" : " ") + a;
    err << "忽略多余参数: " << words << "\n";
  }
  const Flags& flags = parsed.flags;
  if (flags.showVersion) {
    out << base::kVersion << "\n";
    return 0;
  }
  // Checking a file needs no login and no configuration files.
  if (FlagWasSet(flags, "check")) return RunCheckBranch(flags, out, err);

  config::Paths paths = defaults;
  if (!flags.configDir.empty()) {
    base::Result<fs::path> dir = platform::AbsoluteClean(flags.configDir);
    if (!dir) {
      err << "配置目录非法: " << dir.error().Text() << "\n";
      return 1;
    }
    paths.Dir = dir->string();
    paths.Settings = (*dir / "settings.json").string();
    paths.Credentials = (*dir / "credentials.json").string();
  }
  if (!flags.settings.empty()) paths.Settings = flags.settings;
  if (!flags.credentials.empty()) paths.Credentials = flags.credentials;

  // A file named with --settings must be there; the default one may be missing.
  config::LoadedSettings partial;
  base::Result<config::LoadedSettings> loaded =
      config::LoadSettings(paths.Settings, &partial, !flags.settings.empty());
  if (!loaded) {
    err << "读取配置失败: " << loaded.error().Text() << "\n";
    // The base URL is the first value checked, so a stored one without a scheme is the cause.
    if (std::optional<std::string> hint = headless::BaseURLHint(partial.Value.BaseURL)) {
      err << *hint << "\n";
    }
    return 1;
  }
  if (!loaded->Found) err << "未找到 " << paths.Settings << "，使用默认设置\n";
  for (const std::string& key : loaded->UnknownKeys) {
    err << "settings.json: 未知的键 " << key << "（已忽略）\n";
  }
  config::Settings settings = loaded->Value;
  ApplyFlags(settings, flags);
  // The shell leaves "~" alone inside quotes and in "--out=~/x", and settings.json has no
  // shell at all: a leading "~/" is the home folder here, not a folder named "~".
  settings.Out = config::ExpandHome(settings.Out, sys.Getenv("HOME").value_or(""));
  settings.Places.RulesetSearch = config::RulesetSearch(sys);
  settings.Places.OwnFiles = {paths.Settings, paths.Credentials};
  if (base::Status valid = settings.Validate(); !valid) {
    err << "配置非法: " << valid.error().Text() << "\n";
    if (std::optional<std::string> hint = headless::BaseURLHint(settings.BaseURL)) {
      err << *hint << "\n";
    }
    return 1;
  }

  std::vector<std::string> notices;
  base::Result<config::LoadedCredentials> creds =
      config::LoadCredentials(paths.Credentials, sys, &notices);
  for (const std::string& n : notices) err << n << "\n";
  if (!creds) {
    err << "读取凭证失败: " << creds.error().Text() << "\n";
    return 1;
  }
  config::Credentials credentials = creds->Value;
  if (!flags.username.empty()) credentials.Username = flags.username;
  if (!flags.password.empty()) credentials.Password = flags.password;
  if (FlagWasSet(flags, "client-version")) credentials.ClientVersion = flags.clientVer;
  credentials = config::NormalizeCredentials(credentials, sys);

  // TN_PASSWORD fills only a password that the file left empty; the same value in both
  // cannot be told apart and is named as the variable's.
  headless::PasswordSource passwordFrom = headless::PasswordSource::CredentialsFile;
  if (!flags.password.empty()) {
    passwordFrom = headless::PasswordSource::CommandLine;
  } else if (sys.Getenv("TN_PASSWORD") == std::optional<std::string>(credentials.Password)) {
    passwordFrom = headless::PasswordSource::Environment;
  }

  const StartupState state{std::move(settings), std::move(credentials), std::move(paths), flags,
                           loaded->Found, passwordFrom};
  return handOver(state);
}

int Run(int argc, char** argv) {
  // SIGINT and SIGTERM are caught before anything else runs. Until a front end looks at a
  // stop, one ends the process at once with 130, leaving every file as it was.
  std::optional<platform::StopOnSignals> stop(std::in_place,
                                              platform::StopOnSignals::FirstStop::Ends, "已取消\n");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const HandOver handOver = [&stop](const StartupState& state) {
    if (state.Flags.headless) return RunHeadlessBranch(state, &*stop);
    // The UI sets up the handling it needs for itself.
    stop.reset();
    return RunInteractiveBranch(state);
  };
  return Run(args, std::cout, std::cerr, platform::Default(), handOver);
}

}  // namespace tn::cmd
