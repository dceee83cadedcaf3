#pragma once
// A stand-in for xdg-open, for tests of what the program asks the file manager to show.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tempdir.h"

namespace tn::testing {

/// Writes an executable "xdg-open" into `bin` that records its arguments in `log` as
/// "<count>|<first>|<second>|..." (written whole, through a rename).
inline void WriteFakeXdgOpen(const std::filesystem::path& bin, const std::filesystem::path& log) {
  const std::filesystem::path script = bin / "xdg-open";
  WriteFile(script, "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s|' \"$#\" \"$@\" > \"" +
                        log.string() + ".tmp\"\nmv \"" + log.string() + ".tmp\" \"" + log.string() +
                        "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

/// The log of WriteFakeXdgOpen once it is there (the opener runs without being waited for);
/// empty after five seconds without it.
inline std::string WaitForOpenerLog(const std::filesystem::path& log) {
  for (int i = 0; i < 500 && !std::filesystem::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ReadFile(log);
}

}  // namespace tn::testing
