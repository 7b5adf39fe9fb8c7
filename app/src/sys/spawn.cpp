#include "sys/spawn.h"

#include "sys/owned_threads.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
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

extern char** environ;

namespace brindlemar_lib::sys {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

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

// fork + exec with the parent-death signal set in between. Between fork and exec only
// async-signal-safe calls; everything the child needs is prepared before.
struct TiedExec {
  const char* path;
  char* const* argv;
  char* const* envp;
  int in = -1;  // -1: /dev/null
  int out = -1;
  int err = -1;

  // The child's pid, or an errno value.
  std::expected<pid_t, int> run() const {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      const int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return std::unexpected(e);
    }
    if (pid == 0) child(parent, report[1]);
    ::close(report[1]);
    int failure = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(failure);
    }
    return pid;
  }

 private:
  [[noreturn]] void child(pid_t parent, int report) const {
    auto fail = [report](int e) {
      (void)!::write(report, &e, sizeof e);
      _exit(127);
    };
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (getppid() != parent) _exit(127);  // the program ended before the signal was armed
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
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
    Lifetime lifetime) {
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
  if (lifetime == Lifetime::tied) {
    const TiedExec exec{program.c_str(), argv.data(), envp.data(),
                        input == ChildInput::pipe ? in.read : -1, out.write, err.write};
    std::expected<pid_t, int> started = std::unexpected(ECANCELED);
    if (!TiedSpawner::run([&] { started = exec.run(); })) started = std::unexpected(ECANCELED);
    if (!started) return std::unexpected(std::string(std::strerror(started.error())));
    pid = *started;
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
  return child;
}

}  // namespace brindlemar_lib::sys
