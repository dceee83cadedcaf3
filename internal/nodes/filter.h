#pragma once
// Include, exclude and rename rules over node names: regular expressions (RE2 syntax, over
// UTF-8) that choose which nodes an export keeps and what they are called. RE2 matches in
// time linear in the name, so no pattern can stall an export. Pure.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/types.h"

namespace re2 {
class RE2;
}

namespace tn::nodes {

/// Longest pattern (and replacement) accepted, in bytes.
inline constexpr std::size_t kMaxPatternBytes = 4096;
/// Most rename pairs accepted.
inline constexpr std::size_t kMaxRenames = 100;
/// RE2's memory budget for one pattern: a pattern whose compiled form needs more is refused.
inline constexpr std::int64_t kPatternMemory = std::int64_t{2} << 20;
/// A rename that would make a name longer than this leaves the name as it was.
inline constexpr std::size_t kMaxNameBytes = 4096;

struct RenamePair {
  std::string Pattern{};
  std::string Replacement{};  ///< \0 is the whole match, \1 to \9 its groups, \\ a backslash
  bool operator==(const RenamePair&) const = default;
};

/// The rules as text. An empty pattern is no rule. The *From members name where each rule
/// was given, for the error messages ("settings.json: exclude", "--exclude").
struct RuleText {
  std::string Include{};
  std::string Exclude{};
  std::vector<RenamePair> Rename{};  ///< applied in order, each to every match
  std::string IncludeFrom = "include";
  std::string ExcludeFrom = "exclude";
  std::string RenameFrom = "rename";  ///< a pair is named "<RenameFrom>[<index from 0>]"
};

/// What the rules did to a list of nodes.
struct RuleCounts {
  std::int64_t Seen = 0;      ///< nodes the rules were applied to
  std::int64_t Included = 0;  ///< of these, the ones the include rule keeps (all without one)
  std::int64_t Kept = 0;      ///< of those, the ones the exclude rule keeps as well
  std::int64_t Renamed = 0;   ///< kept nodes whose name a rename changed
  std::int64_t Excluded() const { return Seen - Kept; }
  RuleCounts& operator+=(const RuleCounts& o);
  bool operator==(const RuleCounts&) const = default;
};

/// Compiled rules; copies share the compiled patterns, which any number of threads may use
/// at once.
class Rules {
 public:
  /// No rules: every node kept as it is.
  Rules() = default;

  /// Compiles the rules. Fails with the place and the reason, RE2's own reason in Chinese
  /// with its detail ("settings.json: exclude: 缺少 )：(香港"); also for a pattern longer
  /// than kMaxPatternBytes, more than kMaxRenames pairs, a pattern that needs more memory
  /// than kPatternMemory, and a replacement that names a group the pattern lacks.
  static base::Result<Rules> Compile(const RuleText& text);

  /// True when no rule is set.
  bool Empty() const { return !include_ && !exclude_ && renames_.empty(); }

  /// True when a node of this name passes the include and exclude rules.
  bool Keeps(std::string_view name) const;
  /// Applies the renames in order; true when `name` came out different.
  bool Rename(std::string& name) const;

  /// Drops the nodes the include and exclude rules refuse (the others keep their order) and
  /// renames the rest: a renamed node's Alias becomes its new name (see DisplayName).
  RuleCounts Apply(std::vector<model::Node>& nodes) const;
  /// What Apply would do, with the nodes left as they are.
  RuleCounts Count(const std::vector<model::Node>& nodes) const;

 private:
  struct Renamer {
    std::shared_ptr<const re2::RE2> re;
    std::string replacement;
    int groups = 0;  // the groups the replacement uses
  };
  std::shared_ptr<const re2::RE2> include_, exclude_;
  std::vector<Renamer> renames_;
};

}  // namespace tn::nodes
