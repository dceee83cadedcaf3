#pragma once
// The non-interactive front end: log in, fetch every selected service, export every node.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "backend/service.h"
#include "base/context.h"
#include "base/error.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "model/types.h"

namespace tn::headless {

/// The exit code of a run that was stopped by SIGINT or SIGTERM.
inline constexpr int kCancelledExit = 130;

/// Where the password of a run came from; named in the hint after a refused login.
enum class PasswordSource { CredentialsFile, Environment, CommandLine };

/// Optional parts of a run.
struct RunOptions {
  /// Fetch, build, check and compare as usual, but write nothing (rule-set files included);
  /// the path returned is where the file would have gone.
  bool DryRun = false;
  /// Redraws one counter line in place instead of writing a line per finished service
  /// (for a terminal).
  bool LiveProgress = false;
  PasswordSource PasswordFrom = PasswordSource::CredentialsFile;
  /// Replaces the HTTPS client (tests); null makes the real one.
  std::shared_ptr<backend::Transport> Http{};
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
/// files already fail their checks before the login, see backend::Preflight), 130 stopped
/// through ctx: before the output file is complete nothing is written ("已取消"); a stop
/// that arrives while the files go into place lets them finish ("已写入（停止请求在写入时
/// 到达）"). Text from the service is printed with its control characters taken out and
/// each name cut to 200 characters. Progress,
/// summary, the change against the previous output, warnings and (for "mrs") where the rule
/// sets must be go to `log`.
Outcome Run(const base::Context& ctx, const config::Settings& settings,
            const config::Credentials& credentials, std::ostream& log,
            const RunOptions& options = {});

/// Logs in and writes the account's services to `out`, one a line: service id, plan name,
/// plan type and traffic ("9.3 GiB / 1 TiB", model::ByteText), separated by tabs. Writes no
/// file. Exit codes as for Run (1, 2, 3, 130).
Outcome List(const base::Context& ctx, const config::Settings& settings,
             const config::Credentials& credentials, std::ostream& out, std::ostream& log,
             const RunOptions& options = {});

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
