#include "terminal/run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "backend/service.h"
#include "config/credentials.h"
#include "config/settings.h"
#include "terminal/terminal.h"

namespace tn::terminal {
namespace {

using Clock = std::chrono::steady_clock;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang before 17 does not deduce it for aggregates

// The debug log: every line starts with "tnexport ", the date and the time. Used from the
// loop and from the background commands. Holds no secret: no password, token or node data.
class DebugLog {
 public:
  explicit DebugLog(int fd) : fd_(fd) {}
  ~DebugLog() { ::close(fd_); }
  int Fd() const { return fd_; }
  void Line(std::string_view text) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    const std::string line = fmt::format("tnexport {} {}\n", stamp, text);
    std::lock_guard lock(mu_);
    const char* p = line.data();
    std::size_t n = line.size();
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }

 private:
  int fd_;
  std::mutex mu_;
};

void logLine(const std::shared_ptr<DebugLog>& log, std::string_view text) {
  if (log != nullptr) log->Line(text);
}

// Opens the debug log for appending, created 0600.
base::Result<std::shared_ptr<DebugLog>> openLog(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Fail("打开调试日志失败",
                      base::Error::Wrap("error opening file for logging",
                                        base::SystemError("open", path, errno)));
  }
  return std::make_shared<DebugLog>(fd);
}

// Where the background commands leave their completion messages. A byte on the pipe wakes
// the loop. Shared with the commands, so a command that ends after the loop does no harm.
class Inbox {
 public:
  Inbox() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Inbox() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  int WakeFd() const { return fds_[0]; }
  void Push(tui::Msg msg) {
    {
      std::lock_guard lock(mu_);
      msgs_.push_back(std::move(msg));
    }
    const char b = 1;
    ssize_t ignored = ::write(fds_[1], &b, 1);
    (void)ignored;
  }
  std::deque<tui::Msg> Take() {
    char buf[64];
    while (::read(fds_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(mu_);
    return std::exchange(msgs_, {});
  }

  // Counting the background commands, so the end of Run can wait for them a little.
  void Started() {
    std::lock_guard lock(mu_);
    ++running_;
  }
  void Finished() {
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
  }
  void WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    idle_.wait_for(lock, limit, [&] { return running_ == 0; });
  }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<tui::Msg> msgs_;
  int running_ = 0;
};

struct Timer {
  Clock::time_point due;
  tui::Tick tick;
};

// The background commands' threads. Each is joined once its task has ended, so that the
// thread's own state (the TLS library's error state among it) is gone before the program
// ends; a task still running at the end is let go.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { Finish(); }

  template <class Task>
  void Start(Task task) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([task = std::move(task), done]() mutable {
      task();
      done->store(true);
    });
    workers_.push_back({std::move(thread), std::move(done)});
  }

  void Finish() {
    // A task that has just said it finished is a few instructions from its end.
    const auto until = Clock::now() + std::chrono::milliseconds(100);
    for (Worker& w : workers_) {
      while (!w.done->load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (w.done->load()) {
        w.thread.join();
      } else {
        w.thread.detach();
      }
    }
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the threads of tasks that have ended.
  void reap() {
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
  }
  std::vector<Worker> workers_;
};

class Loop {
 public:
  Loop(tui::AppModel& model, Terminal& term, const platform::System& sys,
       const base::Context& parent, std::shared_ptr<Inbox> inbox, std::shared_ptr<DebugLog> log,
       Workers& workers)
      : model_(model),
        term_(term),
        sys_(sys),
        parent_(parent),
        inbox_(std::move(inbox)),
        log_(std::move(log)),
        workers_(workers) {}

  void Run() {
    local_.push_back(tui::Resize{term_.Width(), term_.Height()});
    if (exec(model_.Init())) return;
    for (bool changed = true;; changed = false) {
      while (!local_.empty()) {
        changed = true;
        tui::Msg msg = std::move(local_.front());
        local_.pop_front();
        if (const auto* r = std::get_if<tui::Resize>(&msg)) {
          logLine(log_, fmt::format("window {}x{}", r->Width, r->Height));
        }
        if (exec(model_.Update(msg))) return;
      }
      if (changed) term_.Draw(model_.View());
      if (!wait()) {
        // A request to end that came with the end of the input still sets the exit code.
        for (const tui::Msg& msg : local_) {
          if (std::holds_alternative<tui::Terminate>(msg)) (void)model_.Update(msg);
        }
        logLine(log_, "terminal input closed");
        return;
      }
    }
  }

 private:
  // Waits for a key, a completion message or the next timer; collects what arrived. False when
  // the terminal's input has gone away (nothing more can come from the user).
  bool wait() {
    auto timeout = std::chrono::milliseconds(250);  // size changes also wake the loop
    const Clock::time_point now = Clock::now();
    for (const Timer& t : timers_) {
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::max(t.due - now, Clock::duration::zero())));
    }
    pollfd fds[3] = {
        {term_.InputFd(), POLLIN, 0}, {inbox_->WakeFd(), POLLIN, 0}, {term_.StopFd(), POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(timeout.count()));
    // A request to end comes first: when the terminal closes, SIGHUP and the end of the
    // input arrive together.
    if (const int code = term_.TakeStop(); code != 0) {
      logLine(log_, fmt::format("asked to end ({})", code));
      local_.push_back(tui::Terminate{code});
    }
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
        (fds[0].revents & POLLIN) == 0) {
      return false;
    }

    for (tui::Msg& m : term_.ReadInput()) local_.push_back(std::move(m));
    for (tui::Msg& m : inbox_->Take()) local_.push_back(std::move(m));
    const Clock::time_point after = Clock::now();
    std::erase_if(timers_, [&](const Timer& t) {
      if (t.due > after) return false;
      local_.push_back(t.tick);
      return true;
    });
    return true;
  }

  // Carries out the commands in order; true when one of them ends the loop.
  bool exec(tui::Cmds cmds) {
    for (tui::Cmd& cmd : cmds) {
      const bool quit = std::visit(
          Overloaded{
              [&](tui::StartFetch& c) {
                startFetch(std::move(c));
                return false;
              },
              [&](tui::StartExport& c) {
                startExport(std::move(c));
                return false;
              },
              [&](tui::CancelFetch& c) {
                c.Stop.request_stop();
                return false;
              },
              [&](tui::ScheduleTick& c) {
                timers_.push_back({Clock::now() + c.After, c.Msg});
                return false;
              },
              [&](tui::SaveCredentials& c) {
                // Small writes: done on the loop, answered before the next key.
                local_.push_front(
                    tui::SaveDone{tui::SaveDone::What::Credentials,
                                  config::SaveCredentials(c.Path, c.Credentials, sys_)});
                return false;
              },
              [&](tui::SaveSettings& c) {
                local_.push_front(
                    tui::SaveDone{tui::SaveDone::What::Settings,
                                  config::WriteJSON(c.Path, c.Settings.ToJson(), 0644)});
                return false;
              },
              [&](tui::Reveal& c) {
                local_.push_front(tui::RevealDone{sys_.RevealFile(c.Path)});
                return false;
              },
              [&](tui::Discard& c) {
                workers_.Start([data = std::move(c.Data)]() mutable { data.reset(); });
                return false;
              },
              [&](tui::Quit&) { return true; },
          },
          cmd);
      if (quit) return true;
    }
    return false;
  }

  void startFetch(tui::StartFetch c) {
    // The browser's index of the result is made here too, beside the fetch: on the loop it
    // would hold up the first frame of the nodes.
    logLine(log_, fmt::format("fetch {} started", c.Seq));
    inbox_->Started();
    workers_.Start([inbox = inbox_, log = log_, parent = parent_, c = std::move(c)] {
      // A cancelled parent context cancels this fetch too.
      std::stop_callback parentStop(parent.Stop,
                                    [stop = c.Stop]() mutable { stop.request_stop(); });
      base::Context ctx{c.Stop.get_token(), std::nullopt};
      const std::uint64_t seq = c.Seq;
      base::Result<backend::FetchResult> r = backend::LoginAndFetch(
          ctx, c.Settings, c.Credentials,
          [&](const backend::FetchEvent& ev) {
            inbox->Push(tui::FetchProgress{seq, ev});
          },
          nullptr, backend::NodeShape::Unfiltered);
      tui::FetchDone done{seq, std::unexpected(base::Error(""))};
      if (r) {
        logLine(log, fmt::format("fetch {} done: {} nodes", seq, r->Nodes.size()));
        auto res = std::make_shared<const backend::FetchResult>(std::move(*r));
        // The browser shows the fetch through the settings' node rules.
        if (base::Result<nodes::Rules> rules = backend::CompileRules(c.Settings)) {
          done.Index = tui::IndexResult(
              std::make_shared<const backend::FetchResult>(backend::ApplyRules(*res, *rules)));
        }
        done.Res = std::move(res);
      } else {
        logLine(log, fmt::format("fetch {} failed: {}", seq, r.error().Text()));
        done.Res = std::unexpected(r.error());
      }
      inbox->Push(std::move(done));
      inbox->Finished();
    });
  }

  void startExport(tui::StartExport c) {
    logLine(log_, fmt::format("export of {} nodes started", c.Rows.size()));
    inbox_->Started();
    // The selected nodes are copied here, off the loop.
    workers_.Start([inbox = inbox_, log = log_, c = std::move(c)]() mutable {
      std::vector<model::Node> nodes =
          c.Res ? tui::NodesAt(*c.Res, c.Rows) : std::vector<model::Node>{};
      const model::Stats stats = tui::ExportStatsOf(c.Res.get(), nodes);
      c.Res.reset();
      c.Rows = {};
      base::Result<backend::ExportReport> report =
          backend::ExportNodesReport(std::move(nodes), c.Settings.Out, stats, c.Settings);
      logLine(log, report ? "export done: " + report->Path
                          : "export failed: " + report.error().Text());
      tui::ExportDone done{std::unexpected(base::Error("")), stats};
      if (report) {
        done.Path = report->Path;
        if (!report->ChangeLines.empty()) done.Changes = report->ChangeLines.front();
      } else {
        done.Path = std::unexpected(report.error());
      }
      inbox->Push(std::move(done));
      inbox->Finished();
    });
  }

  tui::AppModel& model_;
  Terminal& term_;
  const platform::System& sys_;
  base::Context parent_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<DebugLog> log_;  // shared with the commands, which may outlive Run
  Workers& workers_;
  std::deque<tui::Msg> local_;
  std::vector<Timer> timers_;
};

// Sends the process's diagnostic output (standard error) into the debug log while the UI
// runs, so it neither garbles the screen nor gets lost; puts it back afterwards.
class StderrToLog {
 public:
  explicit StderrToLog(DebugLog* log) {
    if (log == nullptr) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ >= 0) ::dup2(log->Fd(), STDERR_FILENO);
  }
  ~StderrToLog() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrToLog(const StderrToLog&) = delete;
  StderrToLog& operator=(const StderrToLog&) = delete;

 private:
  int saved_ = -1;
};

// How long the end of Run waits for background commands that are still running: a cancelled
// fetch stops within moments; an export is let finish its file.
constexpr std::chrono::seconds kDrainLimit{5};

}  // namespace

base::Status Run(const base::Context& ctx, tui::Options options, const platform::System& sys) {
  if (options.NoColor) ::setenv("NO_COLOR", "1", 1);
  const bool color = !sys.Getenv("NO_COLOR").has_value() && !options.NoColor;

  std::shared_ptr<DebugLog> log;
  if (!options.DebugLog.empty()) {
    base::Result<std::shared_ptr<DebugLog>> opened = openLog(options.DebugLog);
    if (!opened) return std::unexpected(opened.error());
    log = std::move(*opened);
  }
  const TerminalOptions termOptions{!options.NoAltScreen, color};
  tui::AppModel model(std::move(options));
  auto inbox = std::make_shared<Inbox>();
  Workers workers;

  base::Status outcome;
  {
    StderrToLog redirect(log.get());
    base::Result<std::unique_ptr<Terminal>> term = Terminal::Open(termOptions);
    if (!term) {
      outcome = std::unexpected(term.error());
    } else {
      logLine(log, "terminal UI started");
      Loop(model, **term, sys, ctx, inbox, log, workers).Run();
    }
    // The terminal is given back here, before waiting for anything.
  }
  model.CancelCurrent().Stop.request_stop();
  inbox->WaitIdle(kDrainLimit);
  workers.Finish();
  logLine(log, outcome ? "terminal UI ended" : "terminal UI failed: " + outcome.error().Text());
  if (outcome && model.ExitCode() != 0) {
    return base::Fail("已取消", base::ExitCode{model.ExitCode()});
  }
  return outcome;
}

}  // namespace tn::terminal
