#pragma once
// Reads YAML text with PyYAML's safe_load (Debian's python3-yaml), the independent reader
// that the tests hold our output against. The loaded value comes back as JSON; a value that
// JSON cannot hold (a date, say) comes back as {"not-json": "<repr>"}, so it never equals
// a string.

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "tempdir.h"

namespace tn::testing {

inline ::testing::AssertionResult LoadWithPyYaml(const std::string& yamlText, base::Json* out) {
  TempDir dir;
  const std::filesystem::path file = dir / "in.yaml";
  WriteFile(file, yamlText);
  static constexpr char kScript[] =
      "import json, sys, yaml\n"
      "data = yaml.safe_load(open(sys.argv[1], 'rb'))\n"
      "sys.stdout.write(json.dumps(data, ensure_ascii=True,\n"
      "                            default=lambda o: {'not-json': repr(o)}))\n";
  ProcessResult r = RunProcess({"/usr/bin/python3", "-c", kScript, file.string()});
  if (r.ExitCode != 0) {
    return ::testing::AssertionFailure()
           << "python3 -c <safe_load> failed (" << r.ExitCode << "): " << r.Stderr;
  }
  base::Result<base::Json> json = base::ParseJson(r.Stdout);
  if (!json) return ::testing::AssertionFailure() << json.error().Text() << "\n" << r.Stdout;
  *out = std::move(*json);
  return ::testing::AssertionSuccess();
}

}  // namespace tn::testing
