#pragma once
// The export settings, their file settings.json, the configuration paths and the atomic
// JSON writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "config/jsonread.h"
#include "platform/files.h"
#include "platform/system.h"

namespace tn::config {

/// What start-up knows of this machine that an export needs; never part of settings.json.
struct RunPlaces {
  /// Folders searched in order for the rule-set files when no folder is chosen.
  std::vector<std::string> RulesetSearch;
  /// The program's own files (settings.json, credentials.json), which an export must never
  /// replace.
  std::vector<std::string> OwnFiles;
  bool operator==(const RunPlaces&) const = default;
};

/// Where the node rules came from, named in their error messages ("settings.json: exclude",
/// "--exclude"). Filled by start-up and the UI; settings.json neither holds nor receives it.
struct RuleOrigins {
  std::string Include = "settings.json: include";
  std::string Exclude = "settings.json: exclude";
  std::string Rename = "settings.json: rename";
  bool operator==(const RuleOrigins&) const = default;
};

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
  /// Node rules, regular expressions over node names (empty: no rule): keep only the nodes
  /// whose name matches Include, drop those matching Exclude, then rewrite names with each
  /// [pattern, replacement] pair of Rename in order.
  std::string Include;
  std::string Exclude;
  TextPairs Rename;
  /// Names of the nodes that were fetched but not ticked at the last interactive export.
  std::vector<std::string> Deselected;
  RuleOrigins RulesFrom;
  /// Filled by start-up; settings.json neither holds nor receives it.
  RunPlaces Places;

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

/// The per-user configuration folder that `sys` reports joined with "tnexport" (or
/// "tnexport" when it reports none) and the two file paths in it. Touches no file.
Paths DefaultPaths(const platform::System& sys);

/// The folders where the rule-set files are searched, in order: "ruleset" beside the
/// executable, "../ruleset" from there, "ruleset" in the working folder, and
/// "Tarnhaven/ruleset" in LOCALAPPDATA (or, where that is unset, in the per-user local data
/// folder). A place that `sys` cannot tell is left out.
std::vector<std::string> RulesetSearch(const platform::System& sys);

struct LoadedSettings {
  Settings Value;
  bool Found = false;
  /// Members of the file that no setting has, in file order, each once: ignored, but the
  /// user may have meant another key ("outputFormt").
  std::vector<std::string> UnknownKeys;
};

/// `path` with a leading "~/" replaced by the home folder ("~/x/c.yaml" -> "/home/me/x/c.yaml");
/// other paths, and every path when `home` is empty, unchanged.
std::string ExpandHome(std::string_view path, std::string_view home);

/// Loads settings.json: defaults, then the file, blanks back to defaults, then validation.
/// A missing file gives the defaults and Found false, or, when `required`, the error
/// "读取 settings.json 失败: open <path>: No such file or directory". On an error,
/// `partial` (when given) receives the record that goes with it (the defaults on a decoding
/// error).
base::Result<LoadedSettings> LoadSettings(const std::string& path,
                                          LoadedSettings* partial = nullptr,
                                          bool required = false);

/// Writes a JSON value atomically: folder 0700, "<name>.tmp-*" beside the target, the given
/// permission, flushed to disk, renamed into place; two-space indentation and a final line
/// feed. A link at `path` is followed and stays. Temporaries of killed runs ("<name>.tmp-*"
/// older than ten minutes) are removed from the folder.
base::Status WriteJSON(const std::string& path, const base::Json& value,
                       platform::FileMode permission);

}  // namespace tn::config
