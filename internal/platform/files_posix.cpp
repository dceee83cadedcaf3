// File primitives on Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace tn::platform {
namespace fs = std::filesystem;
using base::Fail;
using base::Result;
using base::Status;
using base::SystemError;

namespace {

// Owns a descriptor and closes it on scope exit; closeNow lets a caller close early to check
// close's own result, after which the destructor does nothing.
struct Fd {
  int fd = -1;
  ~Fd() { closeNow(); }
  int closeNow() {
    int rc = 0;
    if (fd >= 0) rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

// renameat2's flag that swaps the two names (linux/fs.h's RENAME_EXCHANGE).
[[maybe_unused]] constexpr unsigned kRenameExchange = 1u << 1;

// Links nested deeper than this are a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

}  // namespace

// Reads into the string's own buffer until read returns 0, keeping the string at most limit + 1
// bytes, so reaching that size proves the file is over the limit. A 100-byte regular file gets
// room 101: the first read fills 100, and the second asks for the one spare byte and sees the end.
Result<std::string> ReadFile(const fs::path& path, std::size_t limit) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return std::unexpected(SystemError("open", path.string(), errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(SystemError("stat", path.string(), errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(SystemError("read", path.string(), EISDIR));
  // A file known to be too large is not read at all.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) {
    return Fail("read " + path.string() + ": 文件过大");
  }
  // Read straight into the string: a regular file in one piece, anything else in steps.
  std::string data;
  std::size_t room = 65536;
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit) {
    room = static_cast<std::size_t>(st.st_size) + 1;  // one more byte sees the end at once
  }
  for (;;) {
    // Caps the next read so the string never holds more than limit + 1 bytes.
    if (data.size() + room > limit + 1) room = limit + 1 - data.size();
    std::size_t got = 0;
    int error = 0;
    // The callback's size argument is not used: this library passes the capacity there.
    const std::size_t at = data.size();
    // A file that grows while it is read takes room up to the limit, never past it.
    if (at + room > data.capacity()) data.reserve(std::min(limit + 1, std::max(at + room, 2 * at)));
    data.resize_and_overwrite(at + room, [&](char* p, std::size_t) {
      for (;;) {
        const ssize_t r = ::read(f.fd, p + at, room);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error = errno;
        got = r > 0 ? static_cast<std::size_t>(r) : 0;
        return at + got;
      }
    });
    if (error != 0) return std::unexpected(SystemError("read", path.string(), error));
    if (got == 0) break;
    // This is reached only once the string holds limit + 1 bytes, the cap set above.
    if (data.size() > limit) return Fail("read " + path.string() + ": 文件过大");
    // What is left of the room first: the end of a regular file costs no copy.
    room = data.capacity() > data.size() ? data.capacity() - data.size() : 65536;
  }
  return data;
}

bool IsNotFound(const base::Error& e) {
  const base::SystemErrno* s = e.Find<base::SystemErrno>();
  return s != nullptr && s->Code == ENOENT;
}

// Parents are made first by recursion, which stops where the path has no parent or is its own
// parent ("/"). An existing non-folder fails with ENOTDIR. EEXIST from mkdir is accepted, so a
// folder that appears in the meantime is no error.
Status MakeDirs(const fs::path& dir, FileMode mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(SystemError("mkdir", dir.string(), ENOTDIR));
  }
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status s = MakeDirs(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return std::unexpected(SystemError("mkdir", dir.string(), errno));
  }
  return {};
}

Result<fs::path> AbsoluteClean(const fs::path& p) {
  fs::path abs = p;
  if (!abs.is_absolute()) {
    std::error_code ec;
    const fs::path wd = fs::current_path(ec);
    if (ec) return std::unexpected(SystemError("getwd", "", ec.value()));
    abs = wd / abs;
  }
  // lexically_normal keeps a trailing separator as an empty last element; parent_path drops it,
  // while "/" has no relative part and stays.
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

std::string RandomToken(std::size_t length) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Each thread has one generator, seeded once, so threads never share its state.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(length, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

Result<Entry> Lookup(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    // ENOTDIR means a component is not a folder, so nothing can lie below it: this is Missing,
    // like ENOENT.
    if (errno == ENOENT || errno == ENOTDIR) return Entry{};
    return std::unexpected(SystemError("stat", p.string(), errno));
  }
  Entry e;
  e.What = S_ISREG(st.st_mode)   ? Entry::Kind::Regular
           : S_ISDIR(st.st_mode) ? Entry::Kind::Directory
                                 : Entry::Kind::Other;
  e.Mode = st.st_mode & 07777;
  e.Device = st.st_dev;
  e.Inode = st.st_ino;
  return e;
}

Result<fs::path> FollowLinks(const fs::path& p) {
  fs::path at = p;
  // Each pass follows one link, and a chain of more than kMaxLinks links fails with ELOOP. A path
  // that lstat cannot see is returned as it stands, so a dangling link yields its missing target.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::error_code ec;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) return std::unexpected(SystemError("readlink", at.string(), ec.value()));
    at = (to.is_absolute() ? to : at.parent_path() / to).lexically_normal();
  }
  return std::unexpected(SystemError("open", p.string(), ELOOP));
}

bool SameFile(const fs::path& a, const fs::path& b) {
  Result<Entry> ea = Lookup(a), eb = Lookup(b);
  // Device and inode decide only when both lookups succeed and both entries exist.
  if (ea && eb && ea->What != Entry::Kind::Missing && eb->What != Entry::Kind::Missing) {
    return ea->Device == eb->Device && ea->Inode == eb->Inode;
  }
  const auto final = [](const fs::path& p) -> std::string {
    Result<fs::path> linked = FollowLinks(p);
    if (!linked) return {};
    Result<fs::path> abs = AbsoluteClean(*linked);
    return abs ? abs->string() : std::string();
  };
  const std::string fa = final(a);
  // An empty string marks a failure, so two paths that cannot be resolved never compare equal.
  return !fa.empty() && fa == final(b);
}

Status Tighten(const fs::path& p, FileMode mode) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(SystemError("stat", p.string(), errno));
  const FileMode now = st.st_mode & 07777;
  // Only bits outside mode count. With 0644 and mode 0600, 0044 is left, so chmod sets 0644 & 0600
  // = 0600; with 0400 nothing is left and nothing changes.
  if ((now & ~mode) == 0) return {};
  if (::chmod(p.c_str(), static_cast<mode_t>(now & mode)) != 0) {
    return std::unexpected(SystemError("chmod", p.string(), errno));
  }
  return {};
}

Status RemovePath(const fs::path& p) {
  // unlink never follows a link, so a link is removed rather than its target.
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR || errno == EPERM) {
    // Linux says EISDIR for a folder; POSIX allows EPERM.
    if (::rmdir(p.c_str()) == 0 || errno == ENOENT) return {};
  }
  return std::unexpected(SystemError("remove", p.string(), errno));
}

Status RemoveTree(const fs::path& dir) {
  struct stat st {};
  // lstat, not stat: a link to a folder is removed as a link and never descended into.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(SystemError("stat", dir.string(), errno));
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::unexpected(SystemError("open", dir.string(), errno));
    // The names are gathered and the stream closed before any removal, so the listing is never
    // read while its folder changes.
    std::vector<std::string> names;
    while (const dirent* ent = ::readdir(d)) {
      const std::string_view name = ent->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
      if (Status s = RemoveTree(dir / name); !s) return s;
    }
  }
  return RemovePath(dir);
}

Status Rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(SystemError("rename", from.string() + " " + to.string(), errno));
  }
  return {};
}

Result<bool> Exchange(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
  // The call goes through syscall with the numeric flag, so no libc wrapper is needed.
  if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0) {
    return true;
  }
  // No such call (an old kernel, seccomp) or a file system without the flag.
  if (errno == ENOSYS || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP) return false;
  return std::unexpected(SystemError("rename", a.string() + " " + b.string(), errno));
#else
  (void)a;
  (void)b;
  return false;
#endif
}

Status SyncDir(const fs::path& dir) {
  Fd f;
  f.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.fd < 0) return std::unexpected(SystemError("open", dir.string(), errno));
  // Some file systems cannot flush a folder and say so; there is nothing more to do then.
  if (::fsync(f.fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return std::unexpected(SystemError("sync", dir.string(), errno));
  }
  return {};
}

std::size_t RemoveStaleTemps(const fs::path& dir,
                             const std::function<bool(std::string_view)>& isOurs,
                             std::chrono::seconds age) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return 0;
  // Files changed at or after this cutoff are kept: with the default ten minutes, a file changed
  // five minutes ago stays.
  const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(age.count());
  std::size_t removed = 0;
  while (const dirent* ent = ::readdir(d)) {
    const std::string_view name = ent->d_name;
    if (!isOurs(name)) continue;
    struct stat st {};
    // Never through a link, and only plain files: a folder or a link with our name is not ours.
    if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_mtime >= before) continue;
    if (::unlinkat(::dirfd(d), ent->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

bool IsTempName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The length check comes first, so the token slice below always lies inside the name.
  if (name.size() != prefix.size() + kTokenLength + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), kTokenLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  ::localtime_r(&t, &out.Fields);
  out.OffsetSeconds = out.Fields.tm_gmtoff;
  return out;
}

Result<PendingFile> PendingFile::Write(const fs::path& target, std::string_view bytes,
                                       const AtomicWrite& how) {
  Result<fs::path> final = FollowLinks(target);
  if (!final) return std::unexpected(final.error());
  FileMode mode = how.Mode;
  // A regular final target lends its own bits; a missing or non-regular target gets how.Mode.
  if (how.KeepMode) {
    struct stat st {};
    if (::stat(final->c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  // The temporary sits in the target's own folder, so the rename stays within one file system and
  // replaces the target in one step.
  const fs::path dir = final->has_parent_path() ? final->parent_path() : fs::path(".");
  PendingFile pending;
  pending.target_ = *final;
  Fd f;
  // O_EXCL with O_NOFOLLOW never opens an existing file or link at the random name. A clash
  // (EEXIST) draws a new token, up to 100 times, and any other error stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    pending.temp_ = dir / (how.TempPrefix + RandomToken() + how.TempSuffix);
    f.fd =
        ::open(pending.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f.fd >= 0 || errno != EEXIST) break;
  }
  if (f.fd < 0) {
    const int err = errno;
    const std::string name = pending.temp_.string();
    // Clearing temp_ keeps the destructor from removing a file this call did not create.
    pending.temp_.clear();  // nothing to remove
    return std::unexpected(SystemError("open", name, err));
  }
  // From here on `pending` removes the temporary file on every way out.
  pending.exitSlot_ = ArmExitRemoval(pending.temp_);
  const std::string name = pending.temp_.string();
  // fchmod sets the final bits exactly, whatever the umask did to the 0600 used at creation.
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) {
    return std::unexpected(SystemError("chmod", name, errno));
  }
  // write may store fewer bytes than asked, so the loop resumes at done; EINTR retries.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", name, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (how.Sync && ::fsync(f.fd) != 0) return std::unexpected(SystemError("sync", name, errno));
  // close can report a delayed write error, so its result is checked here instead of being left to
  // Fd's destructor.
  if (f.closeNow() != 0) return std::unexpected(SystemError("close", name, errno));
  // Moving pending out hands over the temporary; each earlier return destroys pending, which
  // removes it.
  return pending;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      exitSlot_(std::exchange(other.exitSlot_, kNoExitSlot)) {
  other.temp_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // The temporary this object already held is removed before it takes over the other's.
    drop();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    exitSlot_ = std::exchange(other.exitSlot_, kNoExitSlot);
    other.temp_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  // A failed removal is ignored, since drop runs from the destructor and cannot report it.
  if (!temp_.empty()) (void)RemovePath(temp_);
  temp_.clear();
  DisarmExitRemoval(std::exchange(exitSlot_, kNoExitSlot));
}

Status PendingFile::Commit() {
  // A committed or moved-from PendingFile has no temporary, so a second Commit fails without
  // touching the target.
  if (temp_.empty()) return Fail("没有待替换的文件");
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(SystemError("rename", temp_.string() + " " + target_.string(), errno));
  }
  // Once renamed, the temporary is the target, so it is forgotten and disarmed, and the destructor
  // then removes nothing.
  temp_.clear();
  DisarmExitRemoval(std::exchange(exitSlot_, kNoExitSlot));
  return {};
}

Status ReplaceFile(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  Result<PendingFile> pending = PendingFile::Write(target, bytes, how);
  if (!pending) return std::unexpected(pending.error());
  // When Commit fails, pending's destructor removes the temporary.
  return pending->Commit();
}

}  // namespace tn::platform
