// settings.json and credentials.json: the input is loaded as each file from a private
// temporary folder (configuration and data folders point there too). Settings that load
// must write back and load again unchanged.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/credentials.h"
#include "config/settings.h"
#include "fuzz.h"
#include "platform/system.h"

namespace {
namespace fs = std::filesystem;

// The private temporary folder made once at start-up; each input's files are written under its cfg
// folder.
fs::path g_dir;

// Truncates first, so no bytes of an earlier, longer input stay in the file.
void writeFile(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "tnexport-fuzz-XXXXXX").string();
  // mkdtemp fills in the XXXXXX and creates the folder; nothing can run without it, so failure
  // aborts.
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  g_dir = tmpl;
  // The error_code overload keeps a failed removal at exit from throwing.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  ::setenv("HOME", g_dir.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_dir / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_dir / "data").c_str(), 1);
  // Cleared so that the outcome depends on the input alone, not on the environment the fuzzer was
  // started in.
  for (const char* name : {"TN_USERNAME", "TN_PASSWORD", "TN_CLIENT_ID", "TN_CLIENT_SECRET",
                           "TN_CLIENT_VERSION"}) {
    ::unsetenv(name);
  }
  // The cfg folder is owner-only, matching the 0600 files written back into it.
  fs::create_directories(g_dir / "cfg");
  ::chmod((g_dir / "cfg").c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path settings = g_dir / "cfg" / "settings.json";
  writeFile(settings, data, size);
  tn::base::Result<tn::config::LoadedSettings> s = tn::config::LoadSettings(settings.string());
  if (s) {
    // The loaded value must survive a round trip: write it as JSON, load it again and compare.
    tn::fuzz::Require(tn::config::WriteJSON(settings.string(), s->Value.ToJson(), 0600).has_value(),
                      "loaded settings write back");
    tn::base::Result<tn::config::LoadedSettings> again = tn::config::LoadSettings(settings.string());
    tn::fuzz::Require(again && again->Value == s->Value, "written settings load unchanged");
  }

  const fs::path credentials = g_dir / "cfg" / "credentials.json";
  // The same bytes are loaded as credentials; only a crash or abort counts, and the notices are
  // dropped.
  writeFile(credentials, data, size);
  std::vector<std::string> notices;
  (void)tn::config::LoadCredentials(credentials.string(), tn::platform::Default(), &notices);
  return 0;
}
