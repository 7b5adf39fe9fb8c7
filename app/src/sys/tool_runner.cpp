#include "sys/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "sys/spawn.h"

namespace brindlemar_lib::sys {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the descriptors of one run and reaps the child on every way out.
struct ToolRun {
  SpawnedProcess child;
  bool reaped = false;
  int status = 0;

  ~ToolRun() {
    if (!reaped) {
      signal_kill();
      wait();
    }
    if (child.watcher >= 0) release_watcher(child.watcher);
    for (int fd : {child.pidfd, child.in, child.out, child.err}) {
      if (fd >= 0) ::close(fd);
    }
  }
  void signal_kill() const {
    if (child.pidfd >= 0) {
      syscall(SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0);
    } else {
      ::kill(child.pid, SIGKILL);
    }
  }
  // A tied child's watcher is let go once the child has ended and before it is reaped, so that
  // it never holds a pid the system may have given to another process.
  void wait() {
    if (child.watcher >= 0) {
      siginfo_t info{};
      while (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      release_watcher(child.watcher);
    }
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  bool try_reap() {
    siginfo_t info{};
    int r;
    do {
      r = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || info.si_pid != 0) wait();
    return reaped;
  }
};

// Reads what is there; answers false at the end of the stream.
bool read_into(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Writes what the pipe `fd` (non-blocking) takes of `bytes` from `done` on; false once the reader
// is gone. SIGPIPE stays blocked in this thread for the write, and one it raised is taken back.
bool write_some(int fd, std::string_view bytes, std::size_t& done) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  ssize_t n;
  do {
    n = ::write(fd, bytes.data() + done, bytes.size() - done);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  if (n < 0 && err == EPIPE) {
    const timespec none{};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (n > 0) done += static_cast<std::size_t>(n);
  return n >= 0 || err == EAGAIN;
}

}  // namespace

std::filesystem::path ToolPath::resolve(const std::filesystem::path& production_path) const {
  if (override_dir_) {
    std::filesystem::path candidate = *override_dir_ / production_path.filename();
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return production_path;
}

std::expected<ToolOutput, std::string> ToolPath::run(const std::filesystem::path& production_path,
                                                     const std::vector<std::string>& args) const {
  return run_tool(resolve(production_path), args, limit_);
}

std::string did_not_finish(const std::filesystem::path& program, std::chrono::milliseconds limit) {
  return program.filename().string() + " did not finish within " + std::to_string(limit.count()) +
         " ms";
}

std::expected<ToolOutput, std::string> run_tool(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                RunLimit limit, ToolInput input,
                                                const ToolSpawn& how) {
  auto started = spawn_process(program, args, how.env,
                               input == ToolInput::lifeline ? ChildInput::pipe : ChildInput::null,
                               how.lifetime, how.tie);
  if (!started) return std::unexpected(started.error());
  ToolRun run{*started};
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;

  ToolOutput result;
  std::array<int*, 2> streams{&run.child.out, &run.child.err};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  // The lifeline's leading bytes go as the tool takes them: a tool that reads nothing (a prompt
  // that is never answered) holds up nothing but them.
  const std::string_view feed = how.lifeline_bytes;
  std::size_t fed = 0;
  bool feeding = run.child.in >= 0 && !feed.empty();
  if (feeding) fcntl(run.child.in, F_SETFL, fcntl(run.child.in, F_GETFL) | O_NONBLOCK);
  for (;;) {
    std::array<pollfd, 4> fds{};
    std::array<std::size_t, 4> stream_of{};
    nfds_t count = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (*streams[i] < 0) continue;
      stream_of[count] = i;
      fds[count++] = pollfd{*streams[i], POLLIN, 0};
    }
    const nfds_t feed_slot = count;
    if (feeding) fds[count++] = pollfd{run.child.in, POLLOUT, 0};
    const nfds_t pid_slot = count;
    if (run.child.pidfd >= 0) fds[count++] = pollfd{run.child.pidfd, POLLIN, 0};
    // Without a pidfd, the end of the child is looked for every 50 ms.
    int wait_ms = run.child.pidfd >= 0 ? -1 : 50;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        run.signal_kill();
        run.wait();
        return std::unexpected(did_not_finish(program, *limit));
      }
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    const int rc = poll(fds.data(), count, wait_ms);
    if (rc < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    if (feeding && rc > 0 && fds[feed_slot].revents != 0) {
      feeding = write_some(run.child.in, feed, fed) && fed < feed.size();
    }
    for (nfds_t i = 0; rc > 0 && i < feed_slot; ++i) {
      if (fds[i].revents == 0) continue;
      const std::size_t s = stream_of[i];
      if (!read_into(*streams[s], *sinks[s])) {
        ::close(*streams[s]);
        *streams[s] = -1;
      }
    }
    const bool child_ended =
        run.child.pidfd >= 0 ? rc > 0 && fds[pid_slot].revents != 0 : run.try_reap();
    if (child_ended) break;
  }
  // What the tool wrote before it ended is in the pipes now.
  for (std::size_t s = 0; s < streams.size(); ++s) {
    if (*streams[s] >= 0) drain_pipe(*streams[s], *sinks[s]);
  }
  if (!run.reaped) run.wait();
  if (WIFEXITED(run.status)) result.exit_code = WEXITSTATUS(run.status);
  if (WIFSIGNALED(run.status)) result.signal = WTERMSIG(run.status);
  return result;
}

}  // namespace brindlemar_lib::sys
