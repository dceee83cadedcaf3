// Windows: Ctrl+C, Ctrl+Break and a closing console turned into a stop request, the console
// check of standard error, and the probe of a folder's writability. Built only on Windows.

#ifdef _WIN32

#include <windows.h>

#include <atomic>

#include "platform/exitpaths.h"
#include "platform/system.h"

namespace tn::platform {
namespace {

std::atomic<std::stop_source*> gSource{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (std::stop_source* s = gSource.load()) s->request_stop();
  return TRUE;
}

}  // namespace

struct StopOnSignals::State {
  std::stop_source source;
  bool installed = false;
};

StopOnSignals::StopOnSignals(FirstStop, std::string_view) : state_(std::make_unique<State>()) {
  gSource.store(&state_->source);
  state_->installed = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

StopOnSignals::~StopOnSignals() {
  if (state_->installed) ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  gSource.store(nullptr);
}

std::stop_token StopOnSignals::Token() const { return state_->source.get_token(); }

bool StopOnSignals::Requested() const { return state_->source.stop_requested(); }

// A console event always requests a stop: the handler runs on a thread of its own.
void StopOnSignals::SetFirstStop(FirstStop) {}

// A console event is handled on a thread of its own, and nothing ends the process early.
std::size_t ArmExitRemoval(const std::filesystem::path&) { return kNoExitSlot; }
void DisarmExitRemoval(std::size_t) {}

bool StderrIsTerminal() {
  // A line is redrawn with escape sequences, which a console reads only in this mode.
  const HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode) == 0) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

base::Status ProbeCreate(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return base::Fail("open " + file.string() + ": 无法创建文件（错误 " +
                      std::to_string(::GetLastError()) + "）");
  }
  ::CloseHandle(h);
  return {};
}

}  // namespace tn::platform

#endif  // _WIN32
