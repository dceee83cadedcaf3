#pragma once
// The non-interactive front end: log in, fetch every selected service, export every node.

#include <memory>
#include <ostream>
#include <string>

#include "http/transport.h"
#include "base/context.h"
#include "base/error.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "model/types.h"

namespace tn::headless {

/// What a run ends with. On failure `Err` holds an error that carries base::ExitCode (its
/// text is the underlying error's, unchanged); `Stats` are the fetch's when it got that far.
struct Outcome {
  std::string Path;
  model::Stats Stats;
  base::Status Err;
};

/// Optional parts of a run.
struct RunOptions {
  /// Fetch, build, check and compare as usual, but write nothing (rule-set files included);
  /// the path returned is where the file would have gone.
  bool DryRun = false;
};

/// Exit codes: 1 credentials, 2 login refused (400, 401, 403, 426), 3 other login or fetch
/// failure, 4 no usable node, 5 export failure. Progress, summary, the change against the
/// previous output, warnings and (for "mrs") where the rule sets must be go to `log`.
/// `http` replaces the HTTPS client (tests); null makes the real one.
Outcome Run(const base::Context& ctx, const config::Settings& settings,
            const config::Credentials& credentials, std::ostream& log,
            std::shared_ptr<http::Transport> http = nullptr, const RunOptions& options = {});

/// Wraps an error so that it carries a process exit code; the text stays the error's own.
base::Error ExitError(int code, base::Error err);
/// The exit code an error carries, or 1.
int ExitCodeOf(const base::Error& err);

}  // namespace tn::headless
