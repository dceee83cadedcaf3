#include "clash/legacy.h"

#include "base/strings.h"

namespace tn::base::resources {
std::string_view legacy_rules();  // internal/clash/rules/legacy_rules.txt, see legacy.cmake
}  // namespace tn::base::resources

namespace tn::clash {

std::vector<std::string> ParseRuleText(std::string_view text) {
  std::vector<std::string> rules;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        base::TrimSpace(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty()) rules.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rules;
}

std::vector<std::string> LegacyRules() {
  // Parsed on first use; the C++ runtime runs this initialiser exactly once, and concurrent
  // first callers wait for it. Never written afterwards, so later reads need no lock.
  static const std::vector<std::string> kRules = ParseRuleText(base::resources::legacy_rules());
  return kRules;
}

}  // namespace tn::clash
