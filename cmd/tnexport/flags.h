#pragma once
// The command line: the options record, the parser and the usage listing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/settings.h"

namespace tn::cmd {

/// The parsed command line, one field per option.
struct Flags {
  bool headless = false;
  std::string check;  // --check FILE: check a configuration, nothing else
  std::string home;   // --home DIR: the client's home directory for --check
  bool dryRun = false;
  std::string configDir;
  std::string settings;
  std::string credentials;
  std::string username;  // --username, -u
  std::string password;  // --password, -p
  std::string out;       // --out, -o
  std::string baseURL;
  bool subUser = false;
  std::string clientVer;
  std::vector<std::string> serviceIDs;  // trimmed, blanks dropped
  bool list = false;
  std::int64_t concurrency = 0;
  std::string ssrMode;
  std::string group;
  bool includeDir = false;
  std::string outputFmt;
  std::string ruleTpl;
  std::string rulesetDir;
  bool dns = false;
  std::int64_t mixedPort = 0;
  bool allowLan = false;
  std::chrono::nanoseconds timeout{0};
  std::string raw;
  std::string include;       // --include RE
  std::string exclude;       // --exclude RE
  config::TextPairs rename;  // --rename 'RE=>TEXT', repeatable; an empty value adds nothing
  std::string debugLog;
  bool noAltScreen = false;
  bool noColor = false;
  bool showVersion = false;

  /// Names (without dashes) of the options given on the command line, in order.
  std::vector<std::string> given;
};

/// True when the option of that name ("out", "o", "client-version") was given.
bool FlagWasSet(const Flags& f, std::string_view name);

struct ParseOutcome {
  enum class Kind { Ok, Help, Bad };
  Kind kind = Kind::Ok;
  Flags flags;
  std::string problem;  // for Bad: one line naming the option and what is wrong
  /// The arguments after the options (a lone "--" itself not included), which are ignored.
  std::vector<std::string> ignored;
};

/// Parses the arguments after the program name. Parsing stops at the first argument that
/// is not an option, or after "--"; the rest is ignored.
ParseOutcome ParseFlags(std::span<const std::string> args);

/// The usage listing: every option with its help text. `defaultConfigDir` goes into the
/// help of --config-dir.
std::string Usage(const std::string& defaultConfigDir);

/// Copies the explicitly given options into `s`, as given (no defaults applied).
void ApplyFlags(config::Settings& s, const Flags& f);

/// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
std::optional<bool> ParseBool(std::string_view s);
/// A duration such as "1m30s", "500ms", "-1.5h" (units ns, us, µs, ms, s, m, h; "0" alone).
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace tn::cmd
