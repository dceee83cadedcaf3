#pragma once
// The non-interactive front end: log in, fetch every selected service, export every node.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/transport.h"
#include "base/context.h"
#include "base/error.h"
#include "clash/template.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "model/types.h"

namespace tn::headless {

/// The exit code of a run that was stopped by SIGINT or SIGTERM.
inline constexpr int kCancelledExit = 130;

/// Where the password of a run came from; named in the hint after a refused login.
enum class PasswordSource { CredentialsFile, Environment, CommandLine };

struct RunOptions {
  /// Redraws one counter line in place instead of writing a line per finished service
  /// (for a terminal).
  bool LiveProgress = false;
  PasswordSource PasswordFrom = PasswordSource::CredentialsFile;
  /// Where the rule-set files are searched; unset asks the platform.
  std::optional<clash::RulesetPlaces> Places{};
  /// Replaces the HTTPS client (tests); null makes the real one.
  std::shared_ptr<api::Transport> Http{};
};

/// What a run ends with. On failure `Err` holds an error that carries base::ExitCode (its
/// text is the underlying error's, unchanged); `Stats` are the fetch's when it got that far;
/// `Hint` is one line ("提示: ...") when the cause is known and the remedy clear.
struct Outcome {
  std::string Path;
  model::Stats Stats;
  base::Status Err;
  std::optional<std::string> Hint;
};

/// Exit codes: 1 credentials, 2 login refused (400, 401, 403, 426), 3 other login or fetch
/// failure, 4 no usable node, 5 export failure (also when the output path or the rule-set
/// files already fail their checks before the login), 130 stopped through ctx. Progress,
/// summary and warnings go to `log`.
Outcome Run(const base::Context& ctx, const config::Settings& settings,
            const config::Credentials& credentials, std::ostream& log,
            const RunOptions& options = {});

/// Logs in and writes the account's services to `out`, one a line: service id, plan name,
/// plan type and traffic used/allowance, separated by tabs. Writes no file. Exit codes as
/// for Run (1, 2, 3, 130).
Outcome List(const base::Context& ctx, const config::Settings& settings,
             const config::Credentials& credentials, std::ostream& out, std::ostream& log,
             const RunOptions& options = {});

/// Fails, before anything is sent, with the error the export would end with: the output
/// path is a folder, its folder cannot be made or written, or (for "mrs") the rule-set
/// files are not found or their folder beside the output cannot be made or written.
/// Creates nothing.
base::Status CheckOutput(const config::Settings& settings, const clash::RulesetPlaces& places);

/// What the hints need to know beside the error.
struct HintFacts {
  PasswordSource PasswordFrom = PasswordSource::CredentialsFile;
  bool SubUser = false;
  std::int64_t TimeoutSeconds = 30;
  /// The service ids given matched none of the account's services.
  bool NoServiceMatched = false;
};
/// The "提示: ..." line for a failed run, when there is one.
std::optional<std::string> HintFor(const base::Error& err, const HintFacts& facts);
/// The "提示: ..." line for a base URL that lacks its "http://" or "https://".
std::optional<std::string> BaseURLHint(std::string_view baseURL);

/// Wraps an error so that it carries a process exit code; the text stays the error's own.
base::Error ExitError(int code, base::Error err);
/// The exit code an error carries, or 1.
int ExitCodeOf(const base::Error& err);

}  // namespace tn::headless
