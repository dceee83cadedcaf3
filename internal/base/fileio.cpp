/*
 * Wraps POSIX file calls in error values: ReadFile reads a whole file under a size cap, MakeDirs
 * creates folders parent-first, AbsoluteClean resolves paths by text, and ReplaceFile writes a
 * temporary file beside the target and renames it over. Failures become SystemError values
 * carrying errno, so IsNotFound can test a chain for ENOENT.
 */
#include "base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tn::base {
namespace fs = std::filesystem;

namespace {

// Owns a descriptor and closes it on scope exit; closeNow lets ReplaceFile close early and check
// the result before renaming.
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

}  // namespace

Result<std::string> ReadFile(const fs::path& path, std::size_t limit) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return std::unexpected(SystemError("open", path.string(), errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(SystemError("stat", path.string(), errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(SystemError("read", path.string(), EISDIR));
  std::string data;
  // Reserve only for regular files within the limit, since other file kinds give no usable size.
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", path.string(), errno));
    }
    if (n == 0) break;
    // Checked before appending, so no more than limit bytes are held: limit 10 with 8 read and a
    // 4-byte chunk fails.
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      return Fail("read " + path.string() + ": 文件过大");
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

bool IsNotFound(const Error& e) {
  const SystemErrno* s = e.Find<SystemErrno>();
  return s != nullptr && s->Code == ENOENT;
}

Status MakeDirs(const fs::path& dir, mode_t mode) {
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
  // EEXIST is accepted because the folder may have appeared after the stat.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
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
  abs = abs.lexically_normal();
  // lexically_normal keeps a trailing separator ("/a/x/" has an empty filename), so parent_path
  // drops it; the root has no relative path and stays.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

std::string RandomToken(std::size_t length) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(length, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

Status ReplaceFile(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  Fd f;
  fs::path tmp;
  // O_EXCL fails on a name already taken; only EEXIST retries with a fresh token, up to 100 times,
  // and other errors end the loop.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = dir / (how.TempPrefix + RandomToken() + how.TempSuffix);
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f.fd >= 0 || errno != EEXIST) break;
  }
  if (f.fd < 0) return std::unexpected(SystemError("open", tmp.string(), errno));
  struct Remover {
    const fs::path& p;
    // After a successful rename tmp names nothing, so this unlink finds nothing; on every earlier
    // return it deletes the partial file.
    ~Remover() { ::unlink(p.c_str()); }
  } remover{tmp};

  if (::fchmod(f.fd, how.Mode) != 0) return std::unexpected(SystemError("chmod", tmp.string(), errno));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", tmp.string(), errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (how.Sync && ::fsync(f.fd) != 0) {
    return std::unexpected(SystemError("sync", tmp.string(), errno));
  }
  if (f.closeNow() != 0) return std::unexpected(SystemError("close", tmp.string(), errno));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return std::unexpected(SystemError("rename", tmp.string() + " " + target.string(), errno));
  }
  return {};
}

}  // namespace tn::base
