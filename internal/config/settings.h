#pragma once
// The export settings, their file settings.json, the configuration paths and the atomic
// JSON writer.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/system.h"

namespace tn::config {

struct Settings {
  std::string BaseURL;
  bool SubUser = false;
  std::string Out;
  std::int64_t MixedPort = 0;
  std::string Group;
  bool IncludeDirect = false;
  std::string OutputFormat;
  std::string RuleTemplate;
  std::string RulesetDir;
  bool DNS = false;
  bool AllowLan = false;
  std::string SSRMode;
  /// nullopt is an absent list (written as null), an empty vector an empty one ([]).
  std::optional<std::vector<std::string>> ServiceIDs;
  std::int64_t Concurrency = 0;
  std::int64_t TimeoutSeconds = 0;
  std::string Raw;

  /// Fills blank fields with the defaults.
  void ApplyDefaults();
  /// The first failing check, with its message ("mixedPort 超出范围: 70000").
  base::Status Validate() const;
  /// The record as settings.json holds it: every member, in field order.
  base::Json ToJson() const;
  bool operator==(const Settings&) const = default;
};

/// The built-in defaults (the base URL comes from the build's deployment settings).
const Settings& DefaultSettings();

struct Paths {
  std::string Dir;
  std::string Settings;
  std::string Credentials;
};

/// The per-user configuration folder joined with "tnexport" (or "tnexport" when the
/// platform reports none) and the two file paths in it. Touches no file.
Paths DefaultPaths();
/// The same with the folder that `sys` reports.
Paths DefaultPaths(const platform::System& sys);

struct LoadedSettings {
  Settings Value;
  bool Found = false;
};

/// Loads settings.json: defaults, then the file, blanks back to defaults, then validation.
/// A missing file gives the defaults and Found false. On an error, `partial` (when given)
/// receives the record that goes with it (the defaults on a decoding error).
base::Result<LoadedSettings> LoadSettings(const std::string& path,
                                          LoadedSettings* partial = nullptr);

/// Writes a JSON value atomically: folder 0700, "<name>.tmp-*" beside the target, the given
/// permission, flushed to disk, renamed into place; two-space indentation and a final line
/// feed.
base::Status WriteJSON(const std::string& path, const base::Json& value, mode_t permission);

}  // namespace tn::config
