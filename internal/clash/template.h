#pragma once
// The "mrs" format: built-in templates with the account's proxies and groups spliced in,
// and the rule-set files they name copied beside the output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "clash/config.h"
#include "model/types.h"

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
};

/// The inputs of the rule-set search when no folder was chosen. Each candidate whose input
/// is missing is skipped.
struct RulesetPlaces {
  std::optional<std::filesystem::path> Executable;    ///< the running program's file
  std::optional<std::filesystem::path> WorkingDir;    ///< the current working folder
  std::optional<std::string> LocalAppData;            ///< the LOCALAPPDATA variable
  std::optional<std::filesystem::path> LocalDataDir;  ///< the per-user local data folder

  /// The places of this process, asked from the platform layer.
  static RulesetPlaces FromSystem();
};

/// Renders the chosen built-in template (copying its rule-set files first). Fails with
/// "没有可用节点", "混合端口非法: <port>", the errors of the proxy builder and of the rule-set copy
/// unchanged, or "读取内置模板失败: ...", "解析内置模板失败: ...", "内置模板顶层不是映射",
/// "生成 proxies 失败: ...", "生成 proxy-groups 失败: ...", "序列化模板失败: ...".
base::Result<std::string> RenderTemplate(const std::vector<model::Node>& nodes,
                                         const TemplateOptions& options);
/// The same with the rule-set search places given.
base::Result<std::string> RenderTemplate(const std::vector<model::Node>& nodes,
                                         const TemplateOptions& options,
                                         const RulesetPlaces& places);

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
/// The folder holding all names: the chosen one, or the first complete search candidate.
base::Result<std::filesystem::path> findRulesetDir(const std::string& chosen,
                                                   const std::vector<std::string>& names,
                                                   const RulesetPlaces& places);
/// Copies the template's rule-set files into <outputDir>/ruleset. Each file is written
/// through a temporary file and a rename, so a failed copy never leaves a torn file.
base::Status copyRuleset(std::string_view templateText, const std::string& rulesetDir,
                         const std::string& outputDir, const RulesetPlaces& places);

}  // namespace tn::clash
