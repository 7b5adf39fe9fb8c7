#include "sys/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "sys/owned_threads.h"

extern char** environ;

namespace brindlemar_lib::sys {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  bool open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

struct SpawnAttributes {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The one thread that forks tied children. It is started on first use, and again in a forked
// copy of the program (where the thread of the original does not exist). It belongs to the
// process (sys/owned_threads.h): at a normal shutdown it ends, and the tied children with it.
class TiedSpawner {
 public:
  // Runs `job` on the spawner thread and waits for it; false when the process is shutting down
  // and the job did not run.
  static bool run(const std::function<void()>& job) {
    std::shared_ptr<Queue> queue = instance();
    if (!queue) return false;
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false, ran = false;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->stopped) return false;
      queue->jobs.push_back([&](bool run_it) {
        if (run_it) job();
        std::lock_guard done_lock(done_mutex);
        done = true;
        ran = run_it;
        done_changed.notify_all();
      });
      queue->changed.notify_all();
    }
    std::unique_lock done_lock(done_mutex);
    done_changed.wait(done_lock, [&] { return done; });
    return ran;
  }

 private:
  struct Queue {
    pid_t owner = -1;
    std::mutex mutex;
    std::condition_variable changed;
    // Each job is told whether to run: at shutdown the ones still queued are only released.
    std::deque<std::function<void(bool)>> jobs;
    bool stopped = false;
  };

  static std::shared_ptr<Queue> instance() {
    static std::mutex mutex;
    static std::shared_ptr<Queue> queue;
    std::lock_guard lock(mutex);
    if (!queue || queue->owner != getpid()) {
      auto fresh = std::make_shared<Queue>();
      fresh->owner = getpid();
      try {
        start_owned_thread([fresh] { serve(*fresh); },
                           [fresh] {
                             std::lock_guard stop_lock(fresh->mutex);
                             fresh->stopped = true;
                             fresh->changed.notify_all();
                           });
      } catch (const std::system_error&) {
        return nullptr;
      }
      queue = std::move(fresh);
    }
    return queue;
  }

  static void serve(Queue& queue) {
    for (;;) {
      std::function<void(bool)> job;
      {
        std::unique_lock wait_lock(queue.mutex);
        queue.changed.wait(wait_lock, [&] { return !queue.jobs.empty() || queue.stopped; });
        if (queue.stopped) {
          for (auto& left : queue.jobs) left(false);
          queue.jobs.clear();
          return;
        }
        job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
      }
      job(true);
    }
  }
};

// Closes every descriptor from `lowest` on; `limit` is computed before a fork, where sysconf may
// not be called.
void close_from(int lowest, int limit) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0U) == 0) return;
#endif
  for (int fd = lowest; fd < limit; ++fd) ::close(fd);
}

// Sends without raising SIGPIPE when the other end is gone.
ssize_t send_quietly(int fd, const void* data, std::size_t size) {
#ifdef MSG_NOSIGNAL
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  return ::send(fd, data, size, 0);  // SO_NOSIGPIPE is set on the socket
#endif
}

// The lifeline between the program and a watcher: a socket pair rather than a pipe so that
// releasing a watcher that was killed answers EPIPE instead of a signal.
bool open_lifeline(int (&fds)[2]) {
#ifdef SOCK_CLOEXEC
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
#else
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(fds[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return true;
}

// The watcher: it holds only its end of the lifeline. A byte means the child has ended and been
// seen by the program; the end of the stream means the program is gone, and so must the child be.
[[noreturn]] void watch(pid_t child, int lifeline, int fd_limit) {
  setsid();  // out of the terminal's process group: Ctrl-C or a hang-up must not end it alone
  if (dup2(lifeline, 0) < 0) {
    ::kill(child, SIGKILL);
    _exit(1);
  }
  // Another child's lifeline kept open here would never break.
  close_from(1, fd_limit);
  char released = 0;
  ssize_t n;
  do {
    n = ::read(0, &released, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::kill(child, SIGKILL);
  _exit(0);
}

struct TiedStart {
  pid_t pid = -1;
  int watcher = -1;  // the program's end of the lifeline, Tie::watcher only
};

// fork + exec with the child tied in between: the parent-death signal armed, or a watcher
// started. Between fork and exec only async-signal-safe calls; everything the child needs is
// prepared before.
struct TiedExec {
  const char* path;
  char* const* argv;
  char* const* envp;
  int in = -1;  // -1: /dev/null
  int out = -1;
  int err = -1;
  Tie tie = Tie::parent_death_signal;
  int fd_limit = 65536;

  // The child's pid (and the watcher's lifeline), or an errno value.
  std::expected<TiedStart, int> run() const {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    int lifeline[2] = {-1, -1};
    if (tie == Tie::watcher && !open_lifeline(lifeline)) {
      const int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return std::unexpected(e);
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      const int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      for (int fd : lifeline) {
        if (fd >= 0) ::close(fd);
      }
      return std::unexpected(e);
    }
    if (pid == 0) child(parent, report[1], lifeline[1]);
    ::close(report[1]);
    if (lifeline[1] >= 0) ::close(lifeline[1]);
    int failure = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
      if (lifeline[0] >= 0) release_watcher(lifeline[0]);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(failure);
    }
    return TiedStart{pid, lifeline[0]};
  }

 private:
  [[noreturn]] void child(pid_t parent, int report, int lifeline) const {
    auto fail = [report](int e) {
      (void)!::write(report, &e, sizeof e);
      _exit(127);
    };
    if (tie == Tie::parent_death_signal) {
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
      if (getppid() != parent) _exit(127);  // the program ended before the signal was armed
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (tie == Tie::watcher) {
      // The watcher is forked through a middle process that ends at once, so that it is
      // nobody's child here: the core never sees it, and the system reaps it.
      const pid_t self = getpid();
      const pid_t middle = fork();
      if (middle < 0) fail(errno);
      if (middle == 0) {
        const pid_t watcher = fork();
        if (watcher == 0) watch(self, lifeline, fd_limit);
        _exit(watcher < 0 ? 1 : 0);
      }
      int status = 0;
      while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(EAGAIN);  // no watcher, no core
    }
    const int input = in >= 0 ? in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) fail(errno);
    if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
      for (int fd = 3; fd < 65536; ++fd) {
        if (fd != report) fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    execve(path, argv, envp);
    fail(errno);
    _exit(127);
  }
};

}  // namespace

std::expected<SpawnedProcess, std::string> spawn_process(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, ChildInput input,
    Lifetime lifetime, Tie tie) {
  Pipe in, out, err;
  if ((input == ChildInput::pipe && !in.open()) || !out.open() || !err.open()) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  SpawnAttributes sa;
  if (input == ChildInput::pipe) {
    posix_spawn_file_actions_adddup2(&sa.actions, in.read, 0);
  } else {
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&sa.actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&sa.actions, err.write, 2);
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);

  std::vector<std::string> argv_storage;
  argv_storage.reserve(args.size() + 1);
  argv_storage.push_back(program.string());
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [key, value] : env) overridden = overridden || key == name;
    if (!overridden) env_storage.emplace_back(entry);
  }
  for (const auto& [key, value] : env) env_storage.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_storage) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int watcher = -1;
  if (lifetime == Lifetime::tied) {
    const long open_max = sysconf(_SC_OPEN_MAX);
    const int fd_limit =
        open_max > 0 && open_max < (1L << 20) ? static_cast<int>(open_max) : 1 << 20;
    const TiedExec exec{
        program.c_str(), argv.data(), envp.data(), input == ChildInput::pipe ? in.read : -1,
        out.write,       err.write,   tie,         fd_limit};
    std::expected<TiedStart, int> started = std::unexpected(ECANCELED);
    if (!TiedSpawner::run([&] { started = exec.run(); })) started = std::unexpected(ECANCELED);
    if (!started) return std::unexpected(std::string(std::strerror(started.error())));
    pid = started->pid;
    watcher = started->watcher;
  } else {
    const int rc =
        posix_spawn(&pid, program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  }

  SpawnedProcess child;
  child.pid = pid;
  child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (child.pidfd >= 0) fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
  child.in = std::exchange(in.write, -1);
  child.out = std::exchange(out.read, -1);
  child.err = std::exchange(err.read, -1);
  child.watcher = watcher;
  return child;
}

void release_watcher(int& lifeline) {
  if (lifeline < 0) return;
  const char released = 1;
  ssize_t n;
  do {
    n = send_quietly(lifeline, &released, 1);
  } while (n < 0 && errno == EINTR);
  ::close(lifeline);
  lifeline = -1;
}

void drain_pipe(int fd, std::string& sink) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sink.append(buffer, static_cast<std::size_t>(n));
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace brindlemar_lib::sys
