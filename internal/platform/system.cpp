/*
 * Platform-neutral defaults for System: RevealFile opens the file's folder through the platform's
 * OpenFolder, WorkingDir wraps current_path, and Default builds the process-wide System once.
 */
#include "platform/system.h"

namespace tn::platform {

base::Status System::RevealFile(const std::filesystem::path& file) const {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(file, ec);
  // When the path cannot be made absolute, the parent of the path as given is opened instead.
  return OpenFolder((ec ? file : abs).parent_path());
}

base::Result<std::filesystem::path> System::WorkingDir() const {
  std::error_code ec;
  std::filesystem::path wd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(base::SystemError("getwd", "", ec.value()));
  return wd;
}

const System& Default() {
  static const std::unique_ptr<System> system = MakeSystem();
  return *system;
}

}  // namespace tn::platform
