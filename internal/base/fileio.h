#pragma once
// File primitives with error values: whole-file reads and the temporary-file-and-rename
// replacement that every file this program writes goes through.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tn::base {

/// Reads a whole file. A missing file fails with SystemErrno{ENOENT}; a file larger than
/// `limit` bytes fails with "文件过大" instead of being read.
Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::size_t limit = std::size_t{64} << 20);

/// True when the error says that a file was not there.
bool IsNotFound(const Error& e);

/// Creates a folder and its missing parents with `mode` (existing ones are left alone).
Status MakeDirs(const std::filesystem::path& dir, mode_t mode);

struct AtomicWrite {
  std::string TempPrefix;   // the temporary name is TempPrefix + random + TempSuffix
  std::string TempSuffix;
  mode_t Mode = 0600;       // permission of the new file
  bool Sync = true;         // flush to stable storage before the rename
};

/// Writes `bytes` to a new temporary file beside `target` and renames it over `target`.
/// The folder must exist. The temporary file is removed on every way out; on failure the
/// old target is untouched. Errors are the system's ("open ...: Permission denied");
/// a failed rename carries SystemErrno and the text "rename <tmp> <target>: ...".
Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                   const AtomicWrite& how);

/// The absolute, cleaned form of a path against the working folder: "." and ".." resolved
/// by text and no trailing separator ("./a/../x/" becomes "<cwd>/x"). Fails with
/// "getwd: ..." when a relative path meets a working folder that is gone.
Result<std::filesystem::path> AbsoluteClean(const std::filesystem::path& p);

/// Random lower-case letters and digits for temporary names.
std::string RandomToken(std::size_t length = 10);

}  // namespace tn::base
