/*
 * Implements the helpers declared in tempdir.h. TempDir makes a unique folder under the system
 * temp directory with mkdtemp and removes it, with everything in it, on destruction. WriteFile,
 * ReadFile and ListDir are small file helpers. RunProcess forks and execs a program with a built
 * environment and captures its output through pipes. It prepares the child's environment and argv
 * before fork, so the child only calls dup2, chdir and execve. Setup failures abort the whole test
 * binary instead of returning errors. BuildDir and SourceDir read CTest's environment and fall
 * back to compile-time defaults.
 */
#include "tempdir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

extern char** environ;

namespace tn::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable buffer; the
  // changed string is then kept as the path.
  std::string tmpl = (fs::temp_directory_path() / "tntest-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::cerr << "mkdtemp failed\n";
    std::abort();
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so read-only test folders can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Adds owner read, write and search to every entry first, because remove_all cannot unlink the
    // contents of a folder it may not write. Errors go into ec, so the destructor never throws.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  // Parent folders are created on a best-effort basis; if that fails, the write below fails too
  // and aborts.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::cerr << "cannot write " << p << "\n";
    std::abort();
  }
}

std::string ReadFile(const fs::path& p) {
  // A missing or unreadable file leaves the stream without a file; streaming its buffer then
  // copies nothing, so the result is an empty string.
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> ListDir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets ec and gives an empty list instead of throwing.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps all six pipe ends out of the executed program. dup2 clears the flag on the
  // copies at 0, 1 and 2, so the child keeps only its standard streams.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();

  std::vector<std::string> env;
  // An inherited NAME=value is dropped when Env overrides the name or Unset lists it, so a name
  // never appears twice. For example, with Env {"HOME","/t"} the parent's HOME entry is skipped
  // and HOME=/t is appended after the loop.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    if (options.Env.count(name) ||
        std::find(options.Unset.begin(), options.Unset.end(), name) != options.Unset.end()) {
      continue;
    }
    env.push_back(kv);
  }
  for (const auto& [k, v] : options.Env) env.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execve needs non-const char pointers, so argv is copied. args[0] is used as the program path
  // as given, with no PATH search.
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Exit status 127 reports a failed chdir or exec, as shells do for a command that cannot run.
    if (options.WorkDir && ::chdir(options.WorkDir->c_str()) != 0) _exit(127);
    ::execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Feed stdin, then close it, while draining both outputs.
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t fed = 0;
  // With no input, stdin is closed at once so the child reads end of file. -1 marks the pipe end
  // as closed for the poll loop and for the cleanup after it.
  if (options.Stdin.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  ProcessResult r;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.TimeoutSeconds);
  bool outOpen = true, errOpen = true, timedOut = false;
  // Loops until both output pipes reach end of file. Input is written only when poll reports room,
  // so neither process blocks on a full pipe.
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on each pass. When it runs out, the child is killed and the
    // loop ends; the waitpid below reaps the child.
    if (left.count() <= 0) {
      timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // A poll error such as EINTR just retries; the deadline check above still bounds the loop.
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        // Partial writes advance fed. Stdin is closed once all input is written or a write fails,
        // for example with EPIPE after the child exited; SIGPIPE is ignored so that failure does
        // not kill the tests.
        const ssize_t w = ::write(in[1], options.Stdin.data() + fed, options.Stdin.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        if (w < 0 || fed == options.Stdin.size()) {
          ::close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      // A read of 0 (end of file) or an error stops polling that stream. Data goes to Stdout or
      // Stderr according to the descriptor it came from.
      if (got <= 0) {
        (fds[i].fd == out[0] ? outOpen : errOpen) = false;
      } else {
        (fds[i].fd == out[0] ? r.Stdout : r.Stderr).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Timeout is checked first, because the killed child would otherwise report signal 9 and get 128
  // + 9 = 137. A normal exit keeps the child's own code.
  if (timedOut) {
    r.ExitCode = 124;
  } else if (WIFEXITED(status)) {
    r.ExitCode = WEXITSTATUS(status);
  } else {
    r.ExitCode = 128 + WTERMSIG(status);
  }
  return r;
}

fs::path BuildDir() {
  const char* d = std::getenv("TN_BUILD_DIR");
  // An unset or empty variable falls back to the path compiled in as TN_BUILD_DIR_DEFAULT.
  return d && *d ? fs::path(d) : fs::path(TN_BUILD_DIR_DEFAULT);
}

fs::path SourceDir() {
  const char* d = std::getenv("TN_SOURCE_DIR");
  return d && *d ? fs::path(d) : fs::path(TN_SOURCE_DIR_DEFAULT);
}

}  // namespace tn::testing
