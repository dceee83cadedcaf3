#pragma once
// The one place where operating systems differ. Everything else asks a System.

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tn::platform {

class System {
 public:
  virtual ~System() = default;
  /// The per-user configuration folder ($XDG_CONFIG_HOME or ~/.config; %AppData%).
  virtual base::Result<std::filesystem::path> ConfigDir() const = 0;
  /// The per-user local data folder ($XDG_DATA_HOME or ~/.local/share; %LocalAppData%).
  virtual base::Result<std::filesystem::path> LocalDataDir() const = 0;
  /// The running executable's path.
  virtual base::Result<std::filesystem::path> ExecutablePath() const = 0;
  /// The process's working folder; fails when it is gone.
  virtual base::Result<std::filesystem::path> WorkingDir() const;
  /// An environment variable; unset and empty are the same (nullopt).
  virtual std::optional<std::string> Getenv(std::string_view name) const = 0;
  /// True when standard input and standard output are both terminals.
  virtual bool StdioIsConsole() const = 0;
  /// Protects a secret for the current user; the result is text that starts with a prefix
  /// telling it from a plain value.
  virtual base::Result<std::string> Seal(std::string_view secret) const = 0;
  /// True when `stored` is in the protected form of Seal.
  virtual bool IsSealed(std::string_view stored) const = 0;
  /// Turns a protected value back; fails when it cannot (other user, lost key).
  virtual base::Result<std::string> Unseal(std::string_view sealed) const = 0;
  /// Opens a folder in the system's file manager without waiting. Fails with "未找到 xdg-open"
  /// (POSIX) when there is no file manager to start.
  virtual base::Status OpenFolder(const std::filesystem::path& dir) const = 0;
  /// Shows a file in the file manager without waiting: selected in its folder where the
  /// system can do that (Windows), else its folder opened through OpenFolder.
  virtual base::Status RevealFile(const std::filesystem::path& file) const;
};

/// The System of this platform (system_posix.cpp or system_win32.cpp, chosen by CMake).
std::unique_ptr<System> MakeSystem();

/// The process-wide System, made on first use. Only start-up asks for it; libraries take
/// a System as an argument.
const System& Default();

/// While it lives, SIGINT and SIGTERM (Ctrl+C, Ctrl+Break and a closing console on Windows)
/// do not have their default effect. With FirstStop::Requests the first one requests a stop
/// on Token(), which the run is to look at; the stop is cooperative, so a second one (POSIX)
/// ends the process at once. With FirstStop::Ends the first one already does (for parts of
/// a run that do not look at a stop). Ending at once means: the temporary files of writes
/// not yet committed (those of PendingFile) are removed, `note` (at most 256 bytes) is
/// written to standard error, and the process exits with code 130. The handling that was
/// in place before comes back when it ends. One at a time per process; make it before
/// anything else runs.
class StopOnSignals {
 public:
  enum class FirstStop { Requests, Ends };
  explicit StopOnSignals(FirstStop first = FirstStop::Requests, std::string_view note = {});
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
  /// Changes what the first stop signal does from now on (POSIX).
  void SetFirstStop(FirstStop first);
  std::stop_token Token() const;
  /// True once a stop signal has arrived, also before Token() shows it.
  bool Requested() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// True when standard error is a terminal that takes escape sequences (progress may then be
/// redrawn in place).
bool StderrIsTerminal();

/// Creates `file`, which must not exist yet, and removes it again: whether a new file can be
/// made in its folder. Fails with the system's error ("open <file>: Permission denied").
base::Status ProbeCreate(const std::filesystem::path& file);

}  // namespace tn::platform
