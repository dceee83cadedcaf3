// File primitives on Windows: the same contracts through the Win32 file API. Permission
// bits mean only "read-only or not" there. Built only on Windows.

#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>

#include "platform/files.h"

namespace tn::platform {
namespace fs = std::filesystem;
using base::Fail;
using base::Result;
using base::Status;

namespace {

// GetLastError is read when this is called, so a caller that makes other API calls first must
// capture the code and pass it in. The code is also attached as SystemErrno, which is what
// IsNotFound inspects.
base::Error winError(std::string_view op, const fs::path& p, DWORD code = ::GetLastError()) {
  return base::Error(std::string(op) + " " + p.string() + ": Windows 错误 " + std::to_string(code),
                     base::SystemErrno{static_cast<int>(code)});
}

}  // namespace

// Reads in 64 KiB chunks and fails as soon as the total would pass limit; a file of exactly limit
// bytes is accepted.
Result<std::string> ReadFile(const fs::path& path, std::size_t limit) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Fail("read " + path.string() + ": 是目录");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // ENOENT keeps IsNotFound the same on both systems.
    if (!fs::exists(path, ec))
      return Fail("open " + path.string() + ": 文件不存在", base::SystemErrno{2});
    // Any other open failure carries no system code, so IsNotFound is false for it.
    return Fail("open " + path.string() + ": 无法打开");
  }
  std::string data;
  char buf[65536];
  // The last short chunk makes read() return false while gcount() is still positive, so it is
  // appended too; the next pass reads 0 bytes and ends the loop. With limit 4096 and a 5000-byte
  // file, the first pass sees 0 + 5000 > 4096 and fails.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    if (data.size() + static_cast<std::size_t>(in.gcount()) > limit) {
      return Fail("read " + path.string() + ": 文件过大");
    }
    data.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  return data;
}

bool IsNotFound(const base::Error& e) {
  const base::SystemErrno* s = e.Find<base::SystemErrno>();
  // Code 2 is the one ReadFile attaches; Win32 codes 2 and 3 are file not found and path not
  // found.
  return s != nullptr && (s->Code == 2 || s->Code == 3);
}

// The mode is ignored here. An empty path succeeds without doing anything, and an existing
// non-folder at dir fails the is_directory check.
Status MakeDirs(const fs::path& dir, FileMode) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) return Fail("mkdir " + dir.string() + ": " + ec.message());
  return {};
}

Result<fs::path> AbsoluteClean(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return Fail("getwd: " + ec.message());
  abs = abs.lexically_normal();
  // A trailing separator leaves an empty filename: "C:\a\b\" becomes "C:\a\b". A bare root such as
  // "C:\" has no relative path and is kept.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs;
}

std::string RandomToken(std::size_t length) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(length, 'x');
  // sizeof kChars counts the terminating null, so the "- 1" limits picks to the 36 letters and
  // digits that IsTempName accepts.
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// fs::status follows links. A missing path is not an error: it yields a default Entry. Mode only
// tells read-only (0444) from writable (0666).
Result<Entry> Lookup(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (ec && st.type() != fs::file_type::not_found)
    return Fail("stat " + p.string() + ": " + ec.message());
  Entry e;
  switch (st.type()) {
    case fs::file_type::not_found:
      return e;
    case fs::file_type::regular:
      e.What = Entry::Kind::Regular;
      break;
    case fs::file_type::directory:
      e.What = Entry::Kind::Directory;
      break;
    default:
      e.What = Entry::Kind::Other;
      break;
  }
  e.Mode = (st.permissions() & fs::perms::owner_write) == fs::perms::none ? 0444 : 0666;
  return e;
}

Result<fs::path> FollowLinks(const fs::path& p) {
  fs::path at = p;
  // Allows the start plus at most 40 links. A relative target is resolved against the link's own
  // folder, so a\link pointing to "..\b" becomes b.
  for (int hop = 0; hop <= 40; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) return at;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) return Fail("readlink " + at.string() + ": " + ec.message());
    at = (to.is_absolute() ? to : at.parent_path() / to).lexically_normal();
  }
  return Fail("open " + p.string() + ": 符号链接层数过多");
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // When both paths exist the file system decides; otherwise the link-resolved, absolute,
  // normalized paths are compared as exact native strings.
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  Result<fs::path> fa = FollowLinks(a), fb = FollowLinks(b);
  if (!fa || !fb) return false;
  Result<fs::path> ca = AbsoluteClean(*fa), cb = AbsoluteClean(*fb);
  return ca && cb && ca->native() == cb->native();
}

Status Tighten(const fs::path&, FileMode) { return {}; }

Status SyncDir(const fs::path&) { return {}; }  // a rename is durable once MoveFileEx returns

// fs::remove reports a missing path as false without an error code, so removing a missing path
// succeeds.
Status RemovePath(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  if (ec) return Fail("remove " + p.string() + ": " + ec.message());
  return {};
}

Status RemoveTree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return Fail("remove " + dir.string() + ": " + ec.message());
  return {};
}

Status Rename(const fs::path& from, const fs::path& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed, which is why
  // SyncDir has nothing to do.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(winError("rename", from.string() + " " + to.string()));
  }
  return {};
}

Result<bool> Exchange(const fs::path&, const fs::path&) { return false; }  // no such call

std::size_t RemoveStaleTemps(const fs::path& dir,
                             const std::function<bool(std::string_view)>& isOurs,
                             std::chrono::seconds age) {
  std::error_code ec;
  std::size_t removed = 0;
  // Only files last written before now minus age qualify; with age 3600 s, a file written two
  // hours ago is removed.
  const auto before = fs::file_time_type::clock::now() - age;
  // If the folder cannot be opened, ec is set and the loop sees no entries, so 0 is returned.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!isOurs(name) || e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
    if (e.last_write_time(ec) >= before || ec) continue;
    if (fs::remove(e.path(), ec)) ++removed;
  }
  return removed;
}

bool IsTempName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // Requires the exact length prefix + kTokenLength + suffix, and a token of only a-z and 0-9, as
  // RandomToken produces.
  if (name.size() != prefix.size() + kTokenLength + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), kTokenLength)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

LocalTime ToLocalTime(std::time_t t) {
  LocalTime out;
  ::localtime_s(&out.Fields, &t);
  std::tm utc{};
  ::gmtime_s(&utc, &t);
  // mktime reads the UTC fields as local time; the difference is the zone offset. In UTC+8 the
  // result is t - 8 h, so OffsetSeconds is 28800. Copying tm_isdst makes summer time count.
  utc.tm_isdst = out.Fields.tm_isdst;
  out.OffsetSeconds = static_cast<long>(t - std::mktime(&utc));
  return out;
}

Result<PendingFile> PendingFile::Write(const fs::path& target, std::string_view bytes,
                                       const AtomicWrite& how) {
  Result<fs::path> final = FollowLinks(target);
  if (!final) return std::unexpected(final.error());
  // The temporary file sits next to the resolved target, so the later MoveFileEx stays within one
  // folder.
  const fs::path dir = final->has_parent_path() ? final->parent_path() : fs::path(".");
  PendingFile pending;
  pending.target_ = *final;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    pending.temp_ = dir / (how.TempPrefix + RandomToken() + how.TempSuffix);
    h = ::CreateFileW(pending.temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name collision tries a new token; any other error stops at once.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    const fs::path name = pending.temp_;
    // Cleared so the destructor does not delete a file that this call never created.
    pending.temp_.clear();
    return std::unexpected(winError("open", name, code));
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    DWORD n = 0;
    // WriteFile takes a DWORD length, so data goes out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    ok = ::WriteFile(h, bytes.data() + done, chunk, &n, nullptr) != 0;
    done += n;
  }
  if (ok && how.Sync) ok = ::FlushFileBuffers(h) != 0;
  // Read before CloseHandle, which could overwrite the last error.
  const DWORD code = ::GetLastError();
  ::CloseHandle(h);
  // temp_ is still set here, so destroying pending removes the partial temporary file.
  if (!ok) return std::unexpected(winError("write", pending.temp_, code));
  return pending;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)) {
  // Only one object may own the temporary file, or it would be deleted twice.
  other.temp_.clear();
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    // Any temporary file this object still owns is removed before the other one is taken over.
    drop();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
  }
  return *this;
}

PendingFile::~PendingFile() { drop(); }

void PendingFile::drop() {
  // The removal's result is ignored.
  if (!temp_.empty()) (void)RemovePath(temp_);
  temp_.clear();
}

Status PendingFile::Commit() {
  if (temp_.empty()) return Fail("没有待替换的文件");
  // If the move fails, temp_ stays set and the destructor removes it. After success it is cleared,
  // so a second Commit fails.
  if (!::MoveFileExW(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(winError("rename", temp_.string() + " " + target_.string()));
  }
  temp_.clear();
  return {};
}

Status ReplaceFile(const fs::path& target, std::string_view bytes, const AtomicWrite& how) {
  Result<PendingFile> pending = PendingFile::Write(target, bytes, how);
  if (!pending) return std::unexpected(pending.error());
  // If the commit fails, pending is destroyed on return and its temporary file removed.
  return pending->Commit();
}

}  // namespace tn::platform

#endif  // _WIN32
