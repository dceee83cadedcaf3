#pragma once
// File primitives with error values: whole-file reads, folder creation, entry lookup, and
// the temporary-file-and-rename replacement that every file this program writes goes
// through. files_posix.cpp or files_win32.cpp, chosen by CMake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/exitpaths.h"

namespace tn::platform {

/// Permission bits in the POSIX sense (0644); on Windows only "read-only or not" is kept.
using FileMode = unsigned;

/// Reads a whole file. A missing file fails with SystemErrno{ENOENT}; a file larger than
/// `limit` bytes fails with "文件过大" instead of being read.
base::Result<std::string> ReadFile(const std::filesystem::path& path,
                                   std::size_t limit = std::size_t{64} << 20);

/// True when the error says that a file was not there.
bool IsNotFound(const base::Error& e);

/// Creates a folder and its missing parents with `mode` (existing ones are left alone).
base::Status MakeDirs(const std::filesystem::path& dir, FileMode mode);

/// The absolute, cleaned form of a path against the working folder: "." and ".." resolved
/// by text and no trailing separator ("./a/../x/" becomes "<cwd>/x"). Fails with
/// "getwd: ..." when a relative path meets a working folder that is gone.
base::Result<std::filesystem::path> AbsoluteClean(const std::filesystem::path& p);

/// The length of the random part of temporary names.
inline constexpr std::size_t kTokenLength = 10;
/// Random lower-case letters and digits for temporary names.
std::string RandomToken(std::size_t length = kTokenLength);

/// What lies at a path, links followed.
struct Entry {
  enum class Kind { Missing, Regular, Directory, Other };  // Other: device, FIFO, socket
  Kind What = Kind::Missing;
  FileMode Mode = 0;  ///< permission bits
  std::uint64_t Device = 0, Inode = 0;
};

/// Looks up `p`, following links. Nothing there (a dangling link included) is Missing;
/// other failures (no permission to look) are errors.
base::Result<Entry> Lookup(const std::filesystem::path& p);

/// The path that a write to `p` lands on: `p` with every symbolic link at its end followed
/// (relative links against the link's folder), or `p` itself when it is no link. The result
/// need not exist. Fails on a loop of links.
base::Result<std::filesystem::path> FollowLinks(const std::filesystem::path& p);

/// True when `a` and `b` name the same file: the same entry on disk when both exist, else
/// the same cleaned absolute path once their links are followed.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

/// Narrows the permission bits of an existing entry to `mode` when it grants more (0644 ->
/// 0600); does nothing when it grants no more. Fails as the system does.
base::Status Tighten(const std::filesystem::path& p, FileMode mode);

/// Removes a file or an empty folder (never what a link points to); nothing there is no
/// error. Fails as the system does ("remove <path>: ...").
base::Status RemovePath(const std::filesystem::path& p);

/// Removes a folder and everything below it; links are removed, never followed. Nothing
/// there is no error. Fails at the first entry that cannot be removed.
base::Status RemoveTree(const std::filesystem::path& dir);

/// Renames `from` to `to` (a file or a folder; an existing file, or an empty folder, at `to`
/// is replaced). Fails with "rename <from> <to>: ..." and SystemErrno.
base::Status Rename(const std::filesystem::path& from, const std::filesystem::path& to);

/// Swaps the names of two entries of one file system in one step, both staying whole:
/// true when done; false, with nothing changed, where the system or file system cannot
/// (then two renames must do). Other failures are errors ("rename <a> <b>: ...").
base::Result<bool> Exchange(const std::filesystem::path& a, const std::filesystem::path& b);

/// Flushes a folder's entries (the renames in it) to stable storage.
base::Status SyncDir(const std::filesystem::path& dir);

/// Removes the regular files directly in `dir` whose name `isOurs` accepts and that were
/// last changed more than `age` ago: temporaries of runs that were killed. A file a running
/// write still uses is younger. Problems are ignored; returns how many were removed.
std::size_t RemoveStaleTemps(const std::filesystem::path& dir,
                             const std::function<bool(std::string_view name)>& isOurs,
                             std::chrono::seconds age = std::chrono::minutes(10));

/// True when `name` is `prefix` + a RandomToken of kTokenLength + `suffix`.
bool IsTempName(std::string_view name, std::string_view prefix, std::string_view suffix);

/// The local time of `t`, with the UTC offset in seconds east of Greenwich.
struct LocalTime {
  std::tm Fields{};
  long OffsetSeconds = 0;
};
LocalTime ToLocalTime(std::time_t t);

struct AtomicWrite {
  std::string TempPrefix;  // the temporary name is TempPrefix + RandomToken() + TempSuffix
  std::string TempSuffix;
  FileMode Mode = 0600;   // permission of the file
  bool KeepMode = false;  // an existing regular target keeps its own permission bits
  bool Sync = true;       // flush to stable storage before the rename
};

/// New bytes for a file, already written (and flushed) to a temporary file beside the file
/// they replace, waiting for Commit. A symbolic link at the target is followed: the
/// temporary file lies beside the link's final target, the rename replaces that target and
/// the link stays. Dropping a PendingFile that was not committed removes its temporary, and
/// so does a second stop signal that ends the process at once (see StopOnSignals).
class PendingFile {
 public:
  /// Writes the temporary file. The folder must exist. On failure nothing is left behind
  /// and the target is untouched; errors are the system's ("open ...: Permission denied").
  static base::Result<PendingFile> Write(const std::filesystem::path& target,
                                         std::string_view bytes, const AtomicWrite& how);

  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  /// Renames the temporary file over the target ("rename <tmp> <target>: ..." with
  /// SystemErrno on failure, the target then untouched).
  base::Status Commit();
  /// The file that Commit replaces (links followed) and the temporary file.
  const std::filesystem::path& Target() const { return target_; }
  const std::filesystem::path& Temporary() const { return temp_; }

 private:
  PendingFile() = default;
  void drop();  // removes the temporary file, if any, and forgets it
  std::filesystem::path target_, temp_;
  std::size_t exitSlot_ = kNoExitSlot;
};

/// PendingFile::Write followed by Commit.
base::Status ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicWrite& how);

}  // namespace tn::platform
