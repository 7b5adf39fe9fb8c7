#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace brindlemar_lib::testing {

// Runs `body` in a forked child (for what a test must not do to its own process: change its user,
// its network namespace or its reaper) and answers the text the child returned. A child that dies
// before it ends on its own answers "error: the child died: " and whatever it had sent.
inline std::string in_forked_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "error: pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string result = body();
    (void)!write(fds[1], result.data(), result.size());
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "error: the child died: " + result;
  return result;
}

}  // namespace brindlemar_lib::testing
