#pragma once
// The built program's terminal UI in a detached tmux session of its own (no terminal needed),
// for the end-to-end tests. Every wait is bounded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tempdir.h"

namespace tn::testing {

// tmux from the search path.
inline std::string tmuxProgram() {
  const char* path = std::getenv("PATH");
  for (const auto& dir : {std::string(path ? path : ""), std::string("/usr/bin:/bin")}) {
    std::size_t start = 0;
    while (start <= dir.size()) {
      const std::size_t colon = std::min(dir.find(':', start), dir.size());
      const std::filesystem::path candidate =
          std::filesystem::path(dir.substr(start, colon - start)) / "tmux";
      if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      start = colon + 1;
    }
  }
  return "tmux";
}

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A tmux server on a socket of its own, with one window running the program; when the
// program ends the window shows "EXIT=<code>" and keeps the terminal's state for a look.
class Tmux {
 public:
  /// `env`: more "NAME=value" settings for the program, after (and so over) the defaults.
  Tmux(const TempDir& dir, const std::vector<std::string>& args, int width = 100, int height = 30,
       const std::string& redirect = "", bool joinWrapped = true,
       const std::vector<std::string>& env = {})
      : socket_((dir / "tmux.sock").string()),
        stty_((dir / "stty.txt").string()),
        pid_((dir / "pid.txt").string()),
        joinWrapped_(joinWrapped) {
    std::string cmd = "cd " + shellQuote(dir.path().string()) + " && env";
    for (const char* name : {"TN_USERNAME", "TN_PASSWORD", "TN_CLIENT_ID", "TN_CLIENT_SECRET",
                             "TN_CLIENT_VERSION", "NO_COLOR", "http_proxy", "HTTP_PROXY",
                             "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      cmd += std::string(" -u ") + name;
    }
    cmd += " HOME=" + shellQuote((dir / "home").string()) +
           " XDG_CONFIG_HOME=" + shellQuote((dir / "home" / "config").string()) +
           " XDG_DATA_HOME=" + shellQuote((dir / "home" / "data").string()) +
           " LANG=C.UTF-8 TERM=screen-256color";
    for (const std::string& e : env) cmd += " " + shellQuote(e);
    cmd += " sh -c " + shellQuote("echo $$ > " + shellQuote(pid_) + "; exec \"$@\"") + " sh";
    for (const std::string& a : args) cmd += " " + shellQuote(a);
    cmd += redirect;
    cmd += "; echo EXIT=$?; stty -a > " + shellQuote(stty_) + "; sleep 600";
    const ProcessResult r = tmux({"-f", "/dev/null", "new-session", "-d", "-s", "ui", "-x",
                                  std::to_string(width), "-y", std::to_string(height), cmd});
    started_ = r.ExitCode == 0;
    EXPECT_TRUE(started_) << "tmux new-session: " << r.ExitCode << " " << r.Stderr;
  }
  ~Tmux() { tmux({"kill-server"}); }

  ProcessResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {tmuxProgram(), "-S", socket_});
    ProcessOptions o;
    o.TimeoutSeconds = 10;
    return RunProcess(args, o);
  }

  /// The visible screen; with `joinWrapped`, wrapped lines are joined and trailing spaces kept.
  std::string Screen() const {
    if (joinWrapped_) return tmux({"capture-pane", "-p", "-J", "-t", "ui"}).Stdout;
    return tmux({"capture-pane", "-p", "-t", "ui"}).Stdout;
  }
  std::string ScreenWithStyles() const {
    return tmux({"capture-pane", "-p", "-e", "-t", "ui"}).Stdout;
  }
  std::string Format(const std::string& f) const {
    std::string out = tmux({"display-message", "-p", "-t", "ui", f}).Stdout;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "ui"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  void Type(const std::string& text) const { tmux({"send-keys", "-t", "ui", "-l", text}); }
  /// Pastes `text` as a terminal paste (bracketed when the program asked for it).
  void Paste(const std::string& text) const {
    tmux({"set-buffer", text});
    tmux({"paste-buffer", "-p", "-t", "ui"});
  }

  /// Waits until the screen shows `text`; returns whether it did within `limit`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    if (!started_) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  /// The terminal modes written after the program ended (waits for them a little).
  std::string SttyAfterExit() const {
    std::string stty;
    for (int i = 0; i < 100 && stty.empty(); ++i) {
      stty = ReadFile(stty_);
      if (stty.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return stty;
  }
  /// The program's process id.
  pid_t Pid() const { return static_cast<pid_t>(std::atoi(ReadFile(pid_).c_str())); }

 private:
  std::string socket_;
  std::string stty_;
  std::string pid_;
  bool joinWrapped_ = true;
  bool started_ = false;
};

/// Checks that the program gave the terminal back after it ended: the normal screen, the
/// cursor shown, and line editing, echo, the signal keys and CR translation on again.
inline void ExpectTerminalRestored(const Tmux& t) {
  EXPECT_EQ(t.Format("#{alternate_on}"), "0");
  EXPECT_EQ(t.Format("#{cursor_flag}"), "1");
  const std::string stty = t.SttyAfterExit();
  std::istringstream words(stty);
  const std::vector<std::string> modes{std::istream_iterator<std::string>(words), {}};
  for (const char* mode : {"icanon", "echo", "isig", "icrnl"}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), mode), modes.end()) << mode << "\n" << stty;
  }
}

}  // namespace tn::testing
