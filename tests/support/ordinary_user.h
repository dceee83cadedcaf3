#pragma once
// Permission checks need an ordinary user: root ignores read-only folders.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tn::testing {

/// Runs `check` with an ordinary user's rights and returns its answer: directly when the
/// tests already run as one, otherwise in a child process switched to uid/gid 65534. Files
/// the child must reach need to be readable (and their folders searchable) by others.
inline bool AsOrdinaryUser(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tn::testing
