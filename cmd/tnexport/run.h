#pragma once
// Start-up: the command line, the configuration files and the hand-over to a front end.

#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "platform/system.h"
#include "tnexport/branches.h"

namespace tn::cmd {

/// Receives the finished start-up state and returns the process exit code.
using HandOver = std::function<int(const StartupState&)>;

/// The front end chosen by --headless: RunHeadlessBranch or RunInteractiveBranch.
int DefaultHandOver(const StartupState& state);

/// Runs start-up on the arguments after the program name and returns the exit code: 2 for
/// a bad command line, 0 for help and --version, 1 when the configuration cannot be used,
/// otherwise what `handOver` returns. Output for scripts and help asked for go to `out`,
/// everything else to `err`.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const platform::System& sys, const HandOver& handOver = DefaultHandOver);
/// The same with the process's System, standard streams and front ends.
int Run(int argc, char** argv);

}  // namespace tn::cmd
