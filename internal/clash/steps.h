#pragma once
// The steps of RenderTemplate, for this role and its tests; other roles use template.h.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "clash/config.h"
#include "clash/template.h"
#include "model/types.h"

namespace tn::clash {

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

}  // namespace tn::clash
