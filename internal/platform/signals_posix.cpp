// POSIX: SIGINT and SIGTERM turned into a stop request through a self-pipe, a second one
// ending the process at once; the terminal check of standard error, and the probe of a
// folder's writability.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/exitpaths.h"
#include "platform/system.h"

namespace tn::platform {
namespace {

// The write end of the pipe the handler wakes the watcher through; -1 while nothing listens.
// A lock-free atomic is safe to read inside a signal handler.
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
// Stop signals received while the handler is installed, and whether the first of them only
// requests a stop.
std::atomic<unsigned> gStops{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
std::atomic<bool> gCooperative{true};
static_assert(std::atomic<bool>::is_always_lock_free);
// What is written to standard error when a signal ends the process; set before the handler
// is installed, read only by it.
char gNote[256];
std::size_t gNoteSize = 0;

// The paths a second stop removes. A slot is Free, Filling while a thread writes its path,
// Armed, or Taken by the handler (which then never gives it back: the process ends).
enum SlotState : int { kFree, kFilling, kArmed, kTaken };
struct ExitSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
std::array<ExitSlot, 64> gExitSlots;

void removeArmedPaths() {
  for (ExitSlot& slot : gExitSlots) {
    int armed = kArmed;
    if (slot.state.compare_exchange_strong(armed, kTaken)) ::unlink(slot.path);
  }
}

extern "C" void onStopSignal(int sig) {
  const int saved = errno;
  if (gStops.fetch_add(1) > 0 || !gCooperative.load()) {
    // Not a time to wait, or the first stop was not enough (a thread that never looks at
    // it): end now, without the temporary files a cooperative stop would have removed.
    removeArmedPaths();
    if (gNoteSize > 0) {
      const ssize_t written = ::write(2, gNote, gNoteSize);
      (void)written;
    }
    ::_exit(130);
  }
  const int fd = gWakeFd.load(std::memory_order_relaxed);
  const auto byte = static_cast<unsigned char>(sig);
  if (fd >= 0) {
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    const ssize_t written = ::write(fd, &byte, 1);
    (void)written;
  }
  errno = saved;
}

bool makePipe(int (&fds)[2]) { return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

void closePipe(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

std::size_t ArmExitRemoval(const std::filesystem::path& p) {
  const std::string& text = p.native();
  if (text.size() >= PATH_MAX || text.find('\0') != std::string::npos) return kNoExitSlot;
  for (std::size_t i = 0; i < gExitSlots.size(); ++i) {
    ExitSlot& slot = gExitSlots[i];
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
    std::memcpy(slot.path, text.c_str(), text.size() + 1);
    slot.state.store(kArmed);
    return i;
  }
  return kNoExitSlot;
}

void DisarmExitRemoval(std::size_t slot) {
  if (slot >= gExitSlots.size()) return;
  int armed = kArmed;
  gExitSlots[slot].state.compare_exchange_strong(armed, kFree);
}

struct StopOnSignals::State {
  std::stop_source source;
  int signals[2] = {-1, -1};
  int quit[2] = {-1, -1};
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
  bool installed = false;
  std::thread watcher;

  void watch() {
    for (;;) {
      pollfd fds[2] = {{signals[0], POLLIN, 0}, {quit[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        unsigned char buf[16];
        while (::read(signals[0], buf, sizeof buf) > 0) {
        }
        source.request_stop();
      }
    }
  }
};

StopOnSignals::StopOnSignals(FirstStop first, std::string_view note)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  gCooperative.store(first == FirstStop::Requests);
  gNoteSize = std::min(note.size(), sizeof gNote);
  if (gNoteSize > 0) std::memcpy(gNote, note.data(), gNoteSize);
  if (!makePipe(s.signals) || !makePipe(s.quit)) {
    closePipe(s.signals);
    closePipe(s.quit);
    return;  // signals keep their default effect
  }
  try {
    s.watcher = std::thread([&s] { s.watch(); });
  } catch (const std::system_error&) {
    closePipe(s.signals);
    closePipe(s.quit);
    return;
  }
  gStops.store(0);
  gWakeFd.store(s.signals[1]);
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  // Both stop signals are held while the handler runs, so two that arrive together count
  // one after the other.
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &s.oldInt);
  ::sigaction(SIGTERM, &sa, &s.oldTerm);
  s.installed = true;
}

StopOnSignals::~StopOnSignals() {
  State& s = *state_;
  if (s.installed) {
    ::sigaction(SIGINT, &s.oldInt, nullptr);
    ::sigaction(SIGTERM, &s.oldTerm, nullptr);
    gWakeFd.store(-1);
  }
  if (s.watcher.joinable()) {
    const unsigned char byte = 0;
    while (::write(s.quit[1], &byte, 1) < 0 && errno == EINTR) {
    }
    s.watcher.join();
  }
  closePipe(s.signals);
  closePipe(s.quit);
}

std::stop_token StopOnSignals::Token() const { return state_->source.get_token(); }

void StopOnSignals::SetFirstStop(FirstStop first) {
  gCooperative.store(first == FirstStop::Requests);
}

bool StopOnSignals::Requested() const {
  return gStops.load() > 0 || state_->source.stop_requested();
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

base::Status ProbeCreate(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(base::SystemError("open", file.string(), errno));
  ::close(fd);
  ::unlink(file.c_str());
  return {};
}

}  // namespace tn::platform
