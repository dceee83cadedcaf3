#pragma once
// The "mrs" format: built-in templates with the account's proxies and groups spliced in,
// and the rule-set files they name copied beside the output.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

/// Renders the chosen built-in template (copying its rule-set files first).
base::Result<std::string> RenderTemplate(const std::vector<model::Node>& nodes,
                                         const TemplateOptions& options);

}  // namespace tn::clash
