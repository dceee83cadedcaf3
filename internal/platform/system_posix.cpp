// Linux and other POSIX systems: XDG folders, /proc/self/exe, xdg-open, and secrets sealed
// with libsodium under a random per-user key kept in the local data folder.

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/system.h"

extern char** environ;

namespace tn::platform {
namespace fs = std::filesystem;
using base::Fail;
using base::Result;
using base::Status;

namespace {

constexpr std::string_view kSealedPrefix = "tnsealed:v1:";
// The form that the Windows build writes. A file copied over from there is recognised, so
// its value is never mistaken for a plain password, but it cannot be opened here.
constexpr std::string_view kForeignPrefix = "tndpapi:v1:";
constexpr char kKeyFileName[] = "secret.key";
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;

// Wipes a key held in a string when it goes out of scope.
struct KeyWiper {
  std::string& key;
  ~KeyWiper() {
    if (!key.empty()) sodium_memzero(key.data(), key.size());
  }
};

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

class PosixSystem final : public System {
 public:
  Result<fs::path> ConfigDir() const override { return xdgDir("XDG_CONFIG_HOME", ".config"); }

  Result<fs::path> LocalDataDir() const override { return xdgDir("XDG_DATA_HOME", ".local/share"); }

  Result<fs::path> ExecutablePath() const override {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(base::SystemError("readlink", "/proc/self/exe", ec.value()));
    return p;
  }

  std::optional<std::string> Getenv(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  }

  bool StdioIsConsole() const override { return ::isatty(0) == 1 && ::isatty(1) == 1; }

  Result<std::string> Seal(std::string_view secret) const override {
    if (!sodiumReady()) return Fail("libsodium 初始化失败");
    Result<std::string> key = loadOrCreateKey();
    if (!key) return Fail("无法取得本机保护密钥", key.error());
    KeyWiper wipe{*key};
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                          nonce, reinterpret_cast<const unsigned char*>(key->data()));
    return std::string(kSealedPrefix) + Base64Encode(box);
  }

  bool IsSealed(std::string_view stored) const override {
    return stored.starts_with(kSealedPrefix) || stored.starts_with(kForeignPrefix);
  }

  Result<std::string> Unseal(std::string_view sealed) const override {
    if (sealed.starts_with(kForeignPrefix)) {
      return Fail("该值由 Windows 数据保护加密，无法在此解密");
    }
    if (!sealed.starts_with(kSealedPrefix)) return Fail("不是受保护的值");
    if (!sodiumReady()) return Fail("libsodium 初始化失败");
    std::optional<std::string> box = Base64Decode(sealed.substr(kSealedPrefix.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
      return Fail("受保护的值已损坏");
    }
    Result<fs::path> file = keyFile();
    if (!file) return Fail("无法取得本机保护密钥", file.error());
    Result<std::string> key = readKey(*file);
    if (!key) return Fail("无法取得本机保护密钥", key.error());
    KeyWiper wipe{*key};
    const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
    const auto* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t cipherLen = box->size() - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherLen - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher,
                                   cipherLen, nonce,
                                   reinterpret_cast<const unsigned char*>(key->data())) != 0) {
      return Fail("无法解密（密钥不符或数据已损坏）");
    }
    return plain;
  }

  Status OpenFolder(const fs::path& dir) const override {
    // An absolute path never starts with "-", so xdg-open cannot read it as an option.
    std::error_code ec;
    const fs::path abs = fs::absolute(dir, ec);
    if (ec) return std::unexpected(base::SystemError("abs", dir.string(), ec.value()));
    const std::string target = abs.string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string prog = "xdg-open";
    std::string arg = target;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT) return base::Fail("未找到 xdg-open", base::SystemErrno{rc});
    if (rc != 0) return std::unexpected(base::SystemError("启动 xdg-open", "", rc));
    // Reap the child in the background so it never lingers as a zombie.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

 private:
  Result<fs::path> homeDir() const {
    if (auto home = Getenv("HOME")) return fs::path(*home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
      return fs::path(found->pw_dir);
    }
    return Fail("找不到用户主目录（$HOME 未设置）");
  }

  Result<fs::path> xdgDir(const char* var, const char* fallback) const {
    // Relative values are invalid for XDG variables and are ignored.
    if (auto v = Getenv(var); v && fs::path(*v).is_absolute()) return fs::path(*v);
    Result<fs::path> home = homeDir();
    if (!home) return std::unexpected(home.error());
    return *home / fallback;
  }

  Result<fs::path> keyFile() const {
    Result<fs::path> data = LocalDataDir();
    if (!data) return std::unexpected(data.error());
    return *data / "tnexport" / kKeyFileName;
  }

  // A key that others could read protects nothing: the key is narrowed to 0600 and its
  // folder to 0700 whenever it is read (failures, as for a file of another owner, are
  // left to the reading itself).
  static Result<std::string> readKey(const fs::path& file) {
    Result<std::string> key = ReadFile(file, 4096);
    if (!key) return std::unexpected(key.error());
    (void)Tighten(file, 0600);
    (void)Tighten(file.parent_path(), 0700);
    if (key->size() != kKeySize) {
      sodium_memzero(key->data(), key->size());
      return Fail("密钥文件 " + file.string() + " 已损坏");
    }
    return key;
  }

  // The key is made once per user. It is written to a temporary file first and then linked
  // into place, so two processes starting at once agree on one key instead of overwriting
  // each other's.
  Result<std::string> loadOrCreateKey() const {
    std::lock_guard lock(mu_);
    Result<fs::path> file = keyFile();
    if (!file) return std::unexpected(file.error());
    Result<std::string> key = readKey(*file);
    if (key || !IsNotFound(key.error())) return key;

    const fs::path dir = file->parent_path();
    if (Status s = MakeDirs(dir, 0700); !s) return std::unexpected(s.error());
    std::string fresh(kKeySize, '\0');
    KeyWiper wipe{fresh};
    randombytes_buf(fresh.data(), fresh.size());

    const fs::path tmp = dir / (std::string(kKeyFileName) + ".tmp-" + RandomToken());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(base::SystemError("open", tmp.string(), errno));
    struct Remover {
      const fs::path& p;
      ~Remover() { ::unlink(p.c_str()); }
    } remover{tmp};
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    for (std::size_t done = 0; err == 0 && done < fresh.size();) {
      const ssize_t n = ::write(fd, fresh.data() + done, fresh.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return std::unexpected(base::SystemError("write", tmp.string(), err));
    if (::link(tmp.c_str(), file->c_str()) != 0 && errno != EEXIST) {
      return std::unexpected(base::SystemError("link", file->string(), errno));
    }
    // Whoever linked first owns the key; read back what is there now.
    return readKey(*file);
  }

  mutable std::mutex mu_;
};

}  // namespace

std::unique_ptr<System> MakeSystem() { return std::make_unique<PosixSystem>(); }

}  // namespace tn::platform
