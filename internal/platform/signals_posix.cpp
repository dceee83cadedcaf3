// POSIX: SIGINT and SIGTERM turned into a stop request through a self-pipe, the terminal
// check of standard error, and the probe of a folder's writability.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/system.h"

namespace tn::platform {
namespace {

// The write end of the pipe the handler wakes the watcher through; -1 while nothing listens.
// A lock-free atomic is safe to read inside a signal handler.
std::atomic<int> gWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int sig) {
  const int saved = errno;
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

StopOnSignals::StopOnSignals() : state_(std::make_unique<State>()) {
  State& s = *state_;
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
  gWakeFd.store(s.signals[1]);
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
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

bool StderrIsTerminal() { return ::isatty(2) == 1; }

base::Status ProbeCreate(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(base::SystemError("open", file.string(), errno));
  ::close(fd);
  ::unlink(file.c_str());
  return {};
}

}  // namespace tn::platform
