#pragma once
// The "mrs" format: built-in templates with the account's proxies and groups spliced in,
// naming the rule-set files that go beside the output.

#include <cstdint>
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
  bool AdBlock = false;
  /// Read the rendered text back to prove it is YAML. A caller that reads it anyway (the
  /// export's loader check) turns this off and saves a whole parse.
  bool ReadBack = true;
};

/// A rendered template and the rule-set files it names.
struct Rendered {
  std::string Text;
  /// The file names its "rule-providers" point to, sorted and de-duplicated: the files that
  /// go into the "ruleset" folder beside the output.
  std::vector<std::string> Rulesets;
};

/// Renders the chosen built-in template; touches no file. Fails with "没有可用节点",
/// "混合端口非法: <port>", the errors of the proxy builder unchanged, "读取内置模板失败: ...",
/// "解析 rule-providers 失败: ...", "rule-providers 路径非法: ...", "解析内置模板失败: ...",
/// "内置模板顶层不是映射", "生成 proxies 失败: ...", "生成 proxy-groups 失败: ...",
/// "序列化模板失败: ...".
base::Result<Rendered> RenderTemplate(const std::vector<model::Node>& nodes,
                                      const TemplateOptions& options);
/// The same, using the nodes up (see Build).
base::Result<Rendered> RenderTemplate(model::NodeLists&& nodes, const TemplateOptions& options);

/// The rule-set file names (as Rendered::Rulesets) of the built-in template that the rule
/// template `ruleTemplate` picks for nodes with a TLS node among them or without.
base::Result<std::vector<std::string>> TemplateRulesets(std::string_view ruleTemplate, bool tls);

}  // namespace tn::clash
