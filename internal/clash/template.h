#pragma once
// The "mrs" format: built-in templates with the account's proxies and groups spliced in,
// and the rule-set files they name copied beside the output.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "clash/config.h"
#include "model/types.h"
#include "platform/files.h"

namespace tn::clash {

struct TemplateOptions {
  std::string RuleTemplate;
  std::string Group;
  bool IncludeDirect = false;
  std::int64_t MixedPort = 0;
  bool AllowLan = false;
  std::string RulesetDir;
  std::string OutputDir;
  bool AdBlock = false;
  /// Read the rendered text back to prove it is YAML. A caller that reads it anyway (the
  /// export's loader check) turns this off and saves a whole parse.
  bool ReadBack = true;
};

/// The rule-set files of a rendered template: their names, the folder they were found in
/// and the "ruleset" folder beside the output that they go to (both absolute). When the two
/// folders are the same, nothing is to be copied.
struct RulesetPlan {
  std::vector<std::string> Names;
  std::filesystem::path Source, Destination;
  bool NeedsCopy() const { return Source != Destination; }
};

/// A rendered template and where its rule-set files come from.
struct Rendered {
  std::string Text;
  RulesetPlan Ruleset;
};

/// Renders the chosen built-in template and finds its rule-set files (in the chosen
/// folder, or in the `search` folders in order); writes nothing. Fails with "没有可用节点",
/// "混合端口非法: <port>", the errors of the proxy builder and of the rule-set search unchanged,
/// or "读取内置模板失败: ...", "解析内置模板失败: ...", "内置模板顶层不是映射",
/// "生成 proxies 失败: ...", "生成 proxy-groups 失败: ...", "序列化模板失败: ...".
base::Result<Rendered> RenderTemplate(const std::vector<model::Node>& nodes,
                                      const TemplateOptions& options,
                                      const std::vector<std::string>& search);
/// The same, using the nodes up (see Build).
base::Result<Rendered> RenderTemplate(model::NodeLists&& nodes, const TemplateOptions& options,
                                      const std::vector<std::string>& search);

/// The rule-set files of a plan that differ from what the destination holds, each already
/// written to a temporary file ("ruleset/.<name>.<random>.tmp") waiting for Commit.
/// Dropping it uncommitted removes the temporaries and leaves the folder as it was.
class StagedRuleset {
 public:
  /// Renames every staged file into place, in sorted order, and flushes the folder. Fails
  /// with "写入规则文件 <name> 失败: ..." at the first rename that fails.
  base::Status Commit();
  /// How many rule-set files stand in the destination after Commit (the unchanged ones
  /// included), and where; 0 when source and destination are one folder.
  std::size_t Count() const { return count_; }
  const std::filesystem::path& Destination() const { return destination_; }

 private:
  friend base::Result<StagedRuleset> StageRuleset(const RulesetPlan& plan);
  struct File {
    std::string Name;
    platform::PendingFile Pending;
  };
  std::vector<File> files_;
  std::size_t count_ = 0;
  std::filesystem::path destination_;
};

/// Reads the plan's files and writes those whose content differs from the destination's to
/// temporaries; creates the destination folder (0755) and removes temporaries of killed runs
/// older than ten minutes from it. Nothing is copied when source and destination are one
/// folder. Fails with "创建 ruleset 目录失败: ...", "读取规则文件 <name> 失败: ..." or
/// "写入规则文件 <name> 失败: ...", leaving no temporary file.
base::Result<StagedRuleset> StageRuleset(const RulesetPlan& plan);

// The steps of RenderTemplate, reachable for tests.

/// "templates/Clash_<ss|tls>_<smart|smart_lite>.yaml": "tls" when any node's Type is exactly
/// "tls"; "smart_lite" when the rule template is exactly "lite".
std::string templateName(const std::vector<model::Node>& nodes, std::string_view ruleTemplate);
/// The built-in template text of a resource name; fails when there is no such resource.
base::Result<std::string_view> templateText(std::string_view name);
/// Removes the three marker lines ("{tunnel}", "{Clash-rule}", "{Ad-block}" at the start of
/// a line, with trailing blanks and tabs and at most one CR and one LF). With `adBlock` the
/// ad-blocking marker becomes "- RULE-SET,reject,REJECT\n".
std::string cleanTemplate(std::string_view text, bool adBlock);
/// Splices port, LAN switch, bind address, proxies, groups and "tun" into a cleaned template
/// and drops "external-controller-pipe"; every other byte of the template stays. Line ends
/// are written as LF.
base::Result<std::string> renderText(std::string_view cleaned, const ProxySet& set,
                                     const TemplateOptions& options);

/// The file names that the template's "rule-providers" point to, sorted and de-duplicated.
base::Result<std::vector<std::string>> rulesetFiles(std::string_view templateText);
/// True when `dir` holds every name as an entry (links followed) that is not a folder.
bool hasRulesetFiles(const std::filesystem::path& dir, const std::vector<std::string>& names);
/// The folder holding all names: the chosen one, or the first complete `search` folder.
base::Result<std::filesystem::path> findRulesetDir(const std::string& chosen,
                                                   const std::vector<std::string>& names,
                                                   const std::vector<std::string>& search);
/// The rule-set files of a cleaned template, where they are found and the "ruleset" folder
/// of `outputDir` they go to. Fails with the errors of rulesetFiles and findRulesetDir
/// unchanged, then "输出目录为空".
base::Result<RulesetPlan> planRuleset(std::string_view templateText, const std::string& rulesetDir,
                                      const std::string& outputDir,
                                      const std::vector<std::string>& search);

}  // namespace tn::clash
