#pragma once
// Test helpers: a temporary folder removed on scope exit, files in it, and running a
// program with captured output.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tn::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Writes a file (creating its folder); aborts the test binary on failure.
void WriteFile(const std::filesystem::path& p, const std::string& bytes);
/// Reads a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
/// File names directly inside a folder, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

struct ProcessResult {
  int ExitCode = -1;
  std::string Stdout, Stderr;
};

struct ProcessOptions {
  /// Environment of the child: the parent's, minus these names, plus these values.
  std::map<std::string, std::string> Env;
  std::vector<std::string> Unset;
  std::optional<std::filesystem::path> WorkDir;
  std::string Stdin;  // fed to the child; stdin is a pipe, never a terminal
  int TimeoutSeconds = 60;
};

/// Runs a program and waits for it (killed after the time limit; ExitCode 124 then).
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// The built program (TN_BUILD_DIR/tnexport) and the source tree, from the environment
/// that CTest sets.
std::filesystem::path BuildDir();
std::filesystem::path SourceDir();

}  // namespace tn::testing
