#pragma once
// The hand-over from start-up to a front end.

#include "config/credentials.h"
#include "config/settings.h"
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
};

/// The headless export; returns the process exit code.
int RunHeadlessBranch(const StartupState& state);
/// The terminal UI; returns the process exit code: 1 without a console on standard input and
/// output (after saying so) or when the UI fails, else 0.
int RunInteractiveBranch(const StartupState& state);
int RunInteractiveBranch(const StartupState& state, const platform::System& sys);

}  // namespace tn::cmd
