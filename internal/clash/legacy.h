#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace tn::clash {

/// The built-in rule lines of the "inline" format, in text order; a fresh copy per call.
std::vector<std::string> LegacyRules();
/// The text LegacyRules splits, one rule per line, as it lies in the program's read-only
/// data (for Config::RuleLines: nothing to allocate).
std::string_view LegacyRuleText();
/// Splits a rule text into trimmed, non-empty lines; LegacyRules splits the built-in text.
std::vector<std::string> ParseRuleText(std::string_view text);

/// Calls `f` with each line of a rule text that ParseRuleText keeps, in order.
template <class F>
void ForEachRuleLine(std::string_view text, F&& f) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        base::TrimSpace(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty()) f(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace tn::clash
