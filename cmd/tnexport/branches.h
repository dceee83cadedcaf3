#pragma once
// The hand-over from start-up to a front end.

#include "config/credentials.h"
#include "config/settings.h"
#include "headless/run.h"
#include "tnexport/flags.h"

namespace tn::cmd {

/// Everything start-up has built: validated settings with the options applied, normalised
/// credentials, the configuration paths, the command line and whether settings.json was
/// found.
struct StartupState {
  config::Settings Settings;
  config::Credentials Credentials;
  config::Paths Paths;
  cmd::Flags Flags;
  bool SettingsFound = false;
  /// Where the password came from (the command line, credentials.json or TN_PASSWORD).
  headless::PasswordSource PasswordFrom = headless::PasswordSource::CredentialsFile;
};

/// The headless export; returns the process exit code.
int RunHeadlessBranch(const StartupState& state);
/// The terminal UI; returns the process exit code.
int RunInteractiveBranch(const StartupState& state);

}  // namespace tn::cmd
