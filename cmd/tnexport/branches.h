#pragma once
// The hand-over from start-up to a front end.

#include <ostream>

#include "config/credentials.h"
#include "config/settings.h"
#include "headless/run.h"
#include "platform/system.h"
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

/// The headless export; returns the process exit code. `stop`, when given, is the handling
/// of SIGINT and SIGTERM that start-up installed: from here on the first of them stops the
/// run through its context. Without it the branch installs its own.
int RunHeadlessBranch(const StartupState& state, platform::StopOnSignals* stop = nullptr);
/// --check FILE [--home DIR]: the findings on `out`, a tally on `err`. Exit code 0 when the
/// client would load the file as it stands (warnings allowed), 1 with problems, 2 when the
/// file cannot be read or is not YAML.
int RunCheckBranch(const Flags& flags, std::ostream& out, std::ostream& err);
/// The terminal UI; returns the process exit code: 1 without a console on standard input and
/// output (after saying so) or when the UI fails, else 0.
int RunInteractiveBranch(const StartupState& state);
int RunInteractiveBranch(const StartupState& state, const platform::System& sys);

}  // namespace tn::cmd
