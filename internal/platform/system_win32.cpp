// Windows: known folders from the environment, console-mode checks, DPAPI for secrets and
// the file explorer. Built only on Windows.

#ifdef _WIN32

#include <dpapi.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/base64.h"
#include "platform/system.h"

namespace tn::platform {
namespace fs = std::filesystem;
using base::Fail;
using base::Result;
using base::Status;

namespace {

// Values sealed here carry this prefix; Unseal skips exactly this many characters before
// base64-decoding the rest.
constexpr std::string_view kSealedPrefix = "tndpapi:v1:";
// The form that the Linux build writes: recognised, never sent as a plain value.
constexpr std::string_view kForeignPrefix = "tnsealed:v1:";

// Uses two passes: the first call, with a null buffer, returns the number of wide characters
// needed, and the second fills a string of that size. Empty input returns at once rather than
// asking for a zero-length conversion.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Mirrors widen in the other direction. The first call returns the UTF-8 byte count, so the string
// is sized exactly.
std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// GetLastError is per thread, so this must run straight after the failing call, before any other
// call can overwrite it.
base::Error lastError(std::string_view op) {
  return base::Error(std::string(op) + ": Windows 错误 " + std::to_string(::GetLastError()));
}

class WinSystem final : public System {
 public:
  // The folder comes from the environment variable, not the shell API. When the variable is unset,
  // the error names it in its %Name% form.
  Result<fs::path> ConfigDir() const override { return knownDir("AppData", "%AppData%"); }
  Result<fs::path> LocalDataDir() const override {
    return knownDir("LOCALAPPDATA", "%LocalAppData%");
  }

  // When the path does not fit, GetModuleFileNameW returns the full buffer size, so n equal to the
  // size means it was cut off. The buffer then doubles, from MAX_PATH (260) to 520, then 1040,
  // until n is smaller.
  Result<fs::path> ExecutablePath() const override {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return std::unexpected(lastError("GetModuleFileName"));
      if (n < buf.size()) return fs::path(std::wstring(buf.data(), n));
      buf.resize(buf.size() * 2);
    }
  }

  // The first call returns the size including the terminating null. The second returns the length
  // without it, so resizing to got drops the null.
  std::optional<std::string> Getenv(std::string_view name) const override {
    const std::wstring wname = widen(name);
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    if (got == 0) return std::nullopt;
    value.resize(got);
    return narrow(value);
  }

  // Both stdin and stdout must be consoles. GetConsoleMode fails on a pipe or a redirected file,
  // and one `mode` serves both calls because only success matters.
  bool StdioIsConsole() const override {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
           ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }

  // DPAPI encrypts under the current user's key and may show no prompt. The const_cast only
  // satisfies DATA_BLOB's non-const pointer. The output buffer is allocated by DPAPI and must be
  // freed with LocalFree once it has been copied.
  Result<std::string> Seal(std::string_view secret) const override {
    DATA_BLOB in{static_cast<DWORD>(secret.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"tnexport", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      return std::unexpected(lastError("CryptProtectData"));
    }
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return std::string(kSealedPrefix) + Base64Encode(bytes);
  }

  // The Linux form also counts as sealed, so a value written there is never taken for a plain one.
  bool IsSealed(std::string_view stored) const override {
    return stored.starts_with(kSealedPrefix) || stored.starts_with(kForeignPrefix);
  }

  // The foreign prefix is checked first, so it gets its own message instead of "not a protected
  // value". The plaintext buffer is zeroed before LocalFree so the secret does not stay in freed
  // memory.
  Result<std::string> Unseal(std::string_view sealed) const override {
    if (sealed.starts_with(kForeignPrefix)) return Fail("该值由其他系统的密钥加密，无法在此解密");
    if (!sealed.starts_with(kSealedPrefix)) return Fail("不是受保护的值");
    std::optional<std::string> bytes = Base64Decode(sealed.substr(kSealedPrefix.size()));
    if (!bytes) return Fail("受保护的值已损坏");
    DATA_BLOB in{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
      return std::unexpected(lastError("CryptUnprotectData"));
    }
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return plain;
  }

  // fs::absolute resolves a relative path against the current directory. ShellExecuteW returns
  // values of 32 or less to report failure.
  Status OpenFolder(const fs::path& dir) const override {
    std::error_code ec;
    const fs::path abs = fs::absolute(dir, ec);
    if (ec) return Fail("无法打开文件夹: " + ec.message());
    // ShellExecute with the "explore" verb opens the folder itself; no command line is built.
    const auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"explore", abs.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return Fail("无法打开资源管理器: 错误 " + std::to_string(rc));
    return {};
  }

  // For example, C:\My Files\a.txt becomes explorer.exe "/select,C:\My Files\a.txt". Explorer is
  // launched by its full path under the Windows directory, so no search path is used. cmd stays
  // mutable because CreateProcessW takes a writable command line.
  Status RevealFile(const fs::path& file) const override {
    std::error_code ec;
    const fs::path abs = fs::absolute(file, ec);
    if (ec) return Fail("无法打开资源管理器: " + ec.message());
    // One argument, "/select," and the path; a Windows path holds no '"', so quoting it
    // keeps spaces inside the argument.
    std::wstring cmd = L"explorer.exe \"/select," + abs.wstring() + L"\"";
    wchar_t windir[MAX_PATH];
    const DWORD n = ::GetWindowsDirectoryW(windir, MAX_PATH);
    // A result of MAX_PATH or more is the size the buffer would have needed, so the directory did
    // not fit.
    if (n == 0 || n >= MAX_PATH) return Fail("无法打开资源管理器: 找不到 Windows 目录");
    const std::wstring exe = std::wstring(windir) + L"\\explorer.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi)) {
      return Fail("无法打开资源管理器: 错误 " + std::to_string(::GetLastError()));
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
  }

 private:
  // Getenv returns UTF-8; widening it back builds the path from wide characters, so non-ASCII
  // folder names survive.
  Result<fs::path> knownDir(std::string_view var, std::string_view shown) const {
    std::optional<std::string> v = Getenv(var);
    if (!v) return Fail(std::string(shown) + " 未设置");
    return fs::path(widen(*v));
  }
};

}  // namespace

std::unique_ptr<System> MakeSystem() { return std::make_unique<WinSystem>(); }

}  // namespace tn::platform

#endif  // _WIN32
