#pragma once
// The rule-set files of an "mrs" output: where they are found on this machine, and the
// "ruleset" folder beside the output, replaced whole in one step.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace tn::exporter {

/// The rule-set files of a rendered template: their names, the folder they were found in
/// and the "ruleset" folder beside the output that they go to (both absolute). When the two
/// folders are the same, nothing is to be copied.
struct RulesetPlan {
  std::vector<std::string> Names;
  std::filesystem::path Source, Destination;
  bool NeedsCopy() const { return Source != Destination; }
};

/// True when `dir` holds every name as an entry (links followed) that is not a folder.
bool HasRulesetFiles(const std::filesystem::path& dir, const std::vector<std::string>& names);
/// The folder holding all names: the chosen one, or the first complete `search` folder.
/// Fails with "ruleset 目录缺少文件: <chosen>" or "未找到 ruleset（需要 N 个规则文件）...".
base::Result<std::filesystem::path> FindRulesetDir(const std::string& chosen,
                                                   const std::vector<std::string>& names,
                                                   const std::vector<std::string>& search);
/// Where `names` are found and the "ruleset" folder of `outputDir` they go to. Fails with
/// the errors of FindRulesetDir unchanged, then "输出目录为空".
base::Result<RulesetPlan> PlanRuleset(std::vector<std::string> names, const std::string& rulesetDir,
                                      const std::string& outputDir,
                                      const std::vector<std::string>& search);

/// A whole new "ruleset" folder, made beside the one it replaces (".ruleset.<random>.tmp")
/// and waiting for Commit: the plan's files, and every other entry of the old folder
/// (linked, not copied), so that the configuration still in place finds all that it names.
/// Dropping it uncommitted removes the new folder and leaves the old one as it was.
class StagedRuleset {
 public:
  StagedRuleset() = default;
  StagedRuleset(StagedRuleset&& other) noexcept;
  StagedRuleset& operator=(StagedRuleset&& other) noexcept;
  StagedRuleset(const StagedRuleset&) = delete;
  StagedRuleset& operator=(const StagedRuleset&) = delete;
  ~StagedRuleset();

  /// Puts the new folder in place of the old one in one step where the file system can
  /// swap two names, else with two renames (a run killed between them leaves the old folder
  /// under another name, which the next StageRuleset puts back), and flushes the parent.
  /// Fails with "写入规则文件失败: ...", the old folder then in place.
  base::Status Commit();
  /// Removes the old folder after Commit; call it once the configuration that named the
  /// old rule sets is replaced too. Problems are ignored: what is left goes with the next
  /// run's StageRuleset.
  void DropOld();
  /// How many rule-set files stand in the destination after Commit (the unchanged ones
  /// included), and where; 0 when source and destination are one folder.
  std::size_t Count() const { return count_; }
  const std::filesystem::path& Destination() const { return destination_; }

 private:
  friend base::Result<StagedRuleset> StageRuleset(const RulesetPlan& plan);
  std::filesystem::path destination_;  // the "ruleset" folder as named
  std::filesystem::path target_;       // the folder replaced (a link at destination followed)
  std::filesystem::path staged_;       // the new folder before Commit, the old one after
  bool replaces_ = false;              // an old folder is there
  bool committed_ = false;
  std::size_t count_ = 0;
};

/// Reads the plan's files and, when any differs from the destination's, makes the new
/// folder; otherwise nothing is staged (Commit does nothing). Finishes first what a killed
/// run left: an old folder renamed away and not replaced goes back, and staged folders of
/// killed runs older than ten minutes are removed. Nothing is copied when source and
/// destination are one folder. Fails with "创建 ruleset 目录失败: ...", "读取规则文件 <name>
/// 失败: ..." or "写入规则文件 <name> 失败: ...", leaving nothing behind.
base::Result<StagedRuleset> StageRuleset(const RulesetPlan& plan);

/// Fails, creating nothing, with the error StageRuleset would fail with because of the
/// destination: a file in place of the folder, or a folder beside which no new folder can be
/// made (when a file is to change).
base::Status CheckRulesetDestination(const RulesetPlan& plan);

}  // namespace tn::exporter
