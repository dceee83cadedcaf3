#include "clash/legacy.h"

#include <algorithm>

#include "base/strings.h"

namespace tn::base::resources {
std::string_view legacy_rules();  // internal/clash/rules/legacy_rules.txt, see legacy.cmake
}  // namespace tn::base::resources

namespace tn::clash {

std::vector<std::string> ParseRuleText(std::string_view text) {
  std::vector<std::string> rules;
  // At most one rule per line feed, and one after the last: the list is sized once instead
  // of growing by copies.
  rules.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  ForEachRuleLine(text, [&](std::string_view line) { rules.emplace_back(line); });
  return rules;
}

std::string_view LegacyRuleText() { return base::resources::legacy_rules(); }

std::vector<std::string> LegacyRules() {
  // Split from the program's read-only data on every call. A list kept from the first call
  // would only be one more set of 7,440 strings to allocate at start and then copy.
  return ParseRuleText(base::resources::legacy_rules());
}

}  // namespace tn::clash
