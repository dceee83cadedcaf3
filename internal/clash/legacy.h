#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tn::clash {

/// The built-in rule lines of the "inline" format, in text order; a fresh copy per call.
std::vector<std::string> LegacyRules();
/// Splits a rule text into trimmed, non-empty lines; LegacyRules splits the built-in text.
std::vector<std::string> ParseRuleText(std::string_view text);

}  // namespace tn::clash
