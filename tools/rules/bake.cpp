// Writes the built-in rules of the "inline" format as a configuration holds them (the
// "rules" section that ends it), and libyaml's events of that section as the loader check
// takes them, for the program to embed: an export then neither writes the section out rule
// by rule nor parses it again. See tools/rules/build.cmake.
//
// usage: tn-bake-rules <section out> <events out>
//   the events file: "<cut> <column>\n" and the packed events (check::KnownEnd)

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "check/known_end.h"
#include "clash/config.h"
#include "clash/legacy.h"

namespace {

bool writeFile(const char* path, const std::string& a, const std::string& b = {}) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << a << b;
  out.close();
  if (!out) std::fprintf(stderr, "tn-bake-rules: cannot write %s\n", path);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tn-bake-rules <section out> <events out>\n");
    return 2;
  }
  const std::string section = tn::clash::RulesYaml(tn::clash::LegacyRuleText());
  std::string events;
  const std::optional<tn::check::KnownEnd> end = tn::check::ReadKnownEnd(section, events);
  if (!end) {
    std::fprintf(stderr, "tn-bake-rules: the built-in rules are no list of two rules or more\n");
    return 1;
  }
  const std::string head = std::to_string(end->Cut) + " " + std::to_string(end->Column) + "\n";
  return writeFile(argv[1], section) && writeFile(argv[2], head, events) ? 0 : 1;
}
