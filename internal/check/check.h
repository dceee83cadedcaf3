#pragma once
// Checks a Clash configuration the way the client's loader reads it: scalar typing, names
// and references, repeated and unknown keys, proxy fields, and the rule-set files that the
// rule providers point to. One pass over the libyaml events; nothing is built but what the
// cross-references need.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/viewmap.h"
#include "check/growing.h"
#include "check/known_end.h"

namespace tn::check {

enum class Severity {
  Problem,  ///< the client refuses the configuration, or silently reads something else
  Warning,  ///< the client loads it, but ignores or never reaches part of it
};

struct Finding {
  Severity Level = Severity::Problem;
  std::size_t Line = 0;  ///< 1-based line in the checked text
  std::string Place;     ///< `proxies[3] "香港 01"`, `rules[812]`, `mixed-port`; may be empty
  std::string Message;   ///< Chinese, one line
  std::string Code;      ///< short ASCII name of the rule ("port-range"), for grouping
};

/// One finding as a line: `第 12 行 proxies[3] "香港 01"：端口 70000 超出 1–65535`;
/// warnings carry "警告：" before the message.
std::string FormatFinding(const Finding& f);

/// `s` as it stands when it holds only printable text, else quoted with escapes: names and
/// paths from a checked file never reach the terminal as control sequences.
std::string Printable(std::string_view s);

/// What the comparison with a previous export looks at, as the client reads it.
struct ProxyInfo {
  std::string Name, Type, Server;
  std::int64_t Port = 0;
  std::string Credentials;  ///< cipher, password, user name and uuid, joined
  bool operator==(const ProxyInfo&) const = default;
};

/// A ProxyInfo as the comparison and the self-check keep it, in about a third of the
/// memory: the name, and a 128-bit print of the type, server, port and credentials (two
/// proxies with equal prints are taken as equal in those). Tens of thousands of them are
/// held for the file written and again for the file it replaces.
struct ProxyPrint {
  std::string Name;
  std::uint64_t Print[2] = {0, 0};
  bool Complete = false;  ///< it has a name, a server and a port
  static ProxyPrint Of(const ProxyInfo& p);
  bool operator==(const ProxyPrint&) const = default;
};

struct Report {
  /// In the order of their lines. Of one kind (one Code) only the first kListedFindings
  /// are listed; the rest are counted in MoreProblems or MoreWarnings.
  std::vector<Finding> Findings;
  std::map<std::string, std::size_t> MoreProblems;  ///< Code -> problems not listed
  std::map<std::string, std::size_t> MoreWarnings;  ///< Code -> warnings not listed
  std::vector<ProxyInfo> Proxies;  ///< every entry of "proxies", in order (when asked for)
  std::vector<ProxyPrint> Prints;  ///< the same as prints (when asked for)
  bool HasProxies = false;         ///< the top level has a "proxies" list
  std::size_t ProxyEntries = 0;    ///< entries of the top-level "proxies" list
  std::size_t RuleEntries = 0;     ///< entries of the top-level "rules" list
  std::size_t Problems() const;  ///< listed and counted
  std::size_t Warnings() const;  ///< listed and counted
};

/// Findings of one kind listed in a Report before the rest are only counted.
inline constexpr std::size_t kListedFindings = 100;

struct Options {
  /// The client's home directory, against which rule-provider paths are resolved. Empty:
  /// rule-set files are not looked at.
  std::filesystem::path Home;
  /// Where the files of <Home>/ruleset are read from instead: an export checks its output
  /// against the folder its rule-set files are copied from, copied yet or not.
  std::filesystem::path RulesetSource;
  /// Fill Report::Proxies (for a comparison with another export).
  bool CollectProxies = false;
  /// Fill Report::Prints (the same, smaller).
  bool CollectPrints = false;
  /// A text of this many bytes and more is parsed in two halves at once, one core each,
  /// when its middle lies in the "proxies" list; the findings are the same either way.
  std::size_t HalvesFrom = std::size_t{4} << 20;
  /// A growing text's known end (see KnownEnd), parsed ahead; the findings are the same.
  const KnownEnd* End = nullptr;
};

/// Checks one configuration text. Fails only when the text is not YAML (libyaml's problem
/// with its line); everything the client would refuse or change is a Finding.
base::Result<Report> Check(std::string_view text, const Options& options = {});
/// The same for a text while it is written (`sizeHint`: about its final size). The reader
/// stops at the first thing that does not parse; the writer finishes the text either way.
base::Result<Report> Check(GrowingText& text, std::size_t sizeHint, const Options& options = {});

/// Reads and checks a file. Fails with "读取 <path> 失败: ..." when it cannot be read (a
/// folder, a pipe or a device included) and with "<path> 不是有效的 YAML: ..." when it does
/// not parse.
base::Result<Report> CheckFile(const std::filesystem::path& path, const Options& options);

// ---- What changed since the last export -------------------------------------------------

struct Changes {
  std::vector<std::string> Added, Removed, Changed;  ///< proxy names, in file order
};

/// The proxies of an earlier file, indexed by name where they are read, so that comparing
/// the new file with them only looks names up.
class Baseline {
 public:
  explicit Baseline(std::vector<ProxyPrint> proxies);
  // The index holds views of the names: moving the list keeps them where they are, a copy
  // would not.
  Baseline(Baseline&&) noexcept = default;
  Baseline& operator=(Baseline&&) noexcept = default;
  Baseline(const Baseline&) = delete;
  Baseline& operator=(const Baseline&) = delete;

  const std::vector<ProxyPrint>& Proxies() const { return proxies_; }

 private:
  friend Changes Compare(const Baseline& before, const std::vector<ProxyPrint>& after);
  std::vector<ProxyPrint> proxies_;
  base::ViewMap<std::size_t> first_;  ///< name -> its first proxy
  std::vector<char> isFirst_;         ///< per proxy: the first of its name
};

/// Matches proxies by name; a proxy is changed when its server, port, type or credentials
/// differ. A name that stands twice counts once, with its first entry.
Changes Compare(const Baseline& before, const std::vector<ProxyPrint>& after);
Changes Compare(const std::vector<ProxyInfo>& before, const std::vector<ProxyInfo>& after);
/// ProxyPrint::Of of each.
std::vector<ProxyPrint> Prints(const std::vector<ProxyInfo>& proxies);

/// "与上次相比：新增 N，移除 N，变更 N".
std::string ChangeSummary(const Changes& c);
/// One line per kind that has names: "  新增：\"a\"、\"b\"", at most `max` names, then "…".
std::vector<std::string> ChangeNames(const Changes& c, std::size_t max = 10);

/// The proxies of a previous export at `path`, or nothing when there is no regular file
/// there, it cannot be read, it does not parse, or it is not one of this program's outputs
/// (its first line is not our header) or has no "proxies" list.
std::optional<std::vector<ProxyInfo>> PreviousProxies(const std::filesystem::path& path);
/// The same as prints.
std::optional<std::vector<ProxyPrint>> PreviousPrints(const std::filesystem::path& path);

}  // namespace tn::check
