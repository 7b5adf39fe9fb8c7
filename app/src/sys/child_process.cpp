/*
 * Starts child processes and turns their output into events. spawn_child launches the process and
 * gives its pipes to follow_child on an owned thread, which polls them, cuts the bytes into lines
 * and reaps the child. Events cross to EventReceiver::recv through the one-slot EventChannel. That
 * thread and the Child handle share ChildState, whose mutex orders killing against reaping.
 * Command::output takes another path and leaves the whole run to run_tool.
 */
#include "sys/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "sys/owned_threads.h"
#include "sys/paths.h"
#include "sys/spawn.h"

namespace brindlemar_lib::sys {

namespace detail {

// One condition variable serves both directions: the sender waits for an empty slot and the
// receiver for a full one. Each change of state therefore notifies all waiters.
struct EventChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ChildEvent> slot;
  bool sender_done = false;
  bool receiver_gone = false;
  bool stopped = false;  // the process shuts down: nothing more is delivered

  // Waits until the slot is free; an event nobody will read is dropped.
  void send(ChildEvent event) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !slot || receiver_gone || stopped; });
    if (receiver_gone || stopped) return;
    slot = std::move(event);
    changed.notify_all();
  }
  // An event still in the slot is not lost: recv looks at the slot before it gives up on
  // sender_done.
  void finish() {
    std::lock_guard lock(mutex);
    sender_done = true;
    changed.notify_all();
  }
  // Wakes a send that is blocked on a full slot. Without it the reading thread would never get
  // back to its poll on the shutdown descriptor, and whoever joins that thread would hang.
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    changed.notify_all();
  }
};

struct ChildState {
  pid_t pid = -1;
  int pidfd = -1;    // -1 when the kernel has no pidfds; closed once the child is reaped
  int watcher = -1;  // the watcher's lifeline (Tie::watcher); released before the child is reaped
  std::mutex mutex;
  // Set under the mutex together with the waitpid, because from then on the pid may be given to
  // another process.
  bool reaped = false;
  bool killed = false;
};

}  // namespace detail

namespace {

// One stream of the child, cut into lines.
struct LineStream {
  int fd = -1;
  bool is_stderr = false;
  // Bytes after the last line feed seen so far; a line may arrive over several reads.
  std::string pending;

  // With pending "ab\ncd\nef" this sends "ab" and "cd", leaves start at 6, and the erase keeps
  // "ef" for the next read.
  void emit_lines(detail::EventChannel& channel) {
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = pending.substr(start, nl - start);
      if (is_stderr) {
        channel.send(StderrLine{std::move(line)});
      } else {
        channel.send(StdoutLine{std::move(line)});
      }
    }
    pending.erase(0, start);
  }
  // The added line feed lets a last, unterminated line go out through emit_lines. The check for
  // empty avoids reporting a blank line the child never wrote.
  void flush(detail::EventChannel& channel) {
    if (pending.empty()) return;
    pending.push_back('\n');
    emit_lines(channel);
  }
  // Reads once; answers false at end of stream or on an error.
  bool read_some(detail::EventChannel& channel) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        pending.append(buffer, static_cast<std::size_t>(n));
        emit_lines(channel);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      // Nothing to read yet is not the end: answering false would make follow_child close a stream
      // that is still open.
      if (n < 0 && errno == EAGAIN) return true;
      if (n < 0) channel.send(ChildError{std::string(std::strerror(errno))});
      return false;
    }
  }
  // Takes what is left in the pipe without waiting for more.
  void drain(detail::EventChannel& channel) {
    drain_pipe(fd, pending);
    emit_lines(channel);
  }
  void close(detail::EventChannel& channel) {
    flush(channel);
    close_fd(fd);
  }
};

// Reaps the child if it has ended; the lock makes kill() see either a live pid or `reaped`.
std::optional<int> try_reap(detail::ChildState& state) {
  std::lock_guard lock(state.mutex);
  if (state.watcher >= 0) {
    // Seen ended but not reaped yet: its pid stays its own while the watcher is let go.
    siginfo_t info{};
    int w;
    do {
      w = waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (w < 0 && errno == EINTR);
    // With WNOHANG, waitid answers 0 and leaves si_pid at 0 while the child still runs, so the
    // watcher stays in place until the child has really ended.
    if (w == 0 && info.si_pid == 0) return std::nullopt;
    sys::release_watcher(state.watcher);
  }
  int status = 0;
  pid_t r;
  do {
    r = waitpid(state.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  state.reaped = true;
  close_fd(state.pidfd);
  // A value of -1 still ends the loop in follow_child, unlike nullopt; the event sent then carries
  // neither code nor signal.
  if (r < 0) return -1;  // someone else reaped it; nothing more to learn
  return status;
}

// Body of the reading thread, which closes both pipe descriptors itself. It loops until try_reap
// yields a status, then empties the pipes and sends the termination as the last event. Its own
// references keep state and channel alive after the handles are gone.
void follow_child(std::shared_ptr<detail::ChildState> state,
                  std::shared_ptr<detail::EventChannel> channel, int out_fd, int err_fd,
                  int shutdown) {
  std::array<LineStream, 2> streams{{{out_fd, false, {}}, {err_fd, true, {}}}};
  std::optional<int> status;
  while (!status) {
    // Rebuilt every round because closed streams drop out and shift the slots. With stdout closed
    // and a pidfd present, stderr is at 0, the pidfd at 1 and the shutdown descriptor at 2.
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    std::array<LineStream*, 2> polled{};
    for (auto& s : streams) {
      if (s.fd < 0) continue;
      polled[count] = &s;
      fds[count++] = pollfd{s.fd, POLLIN, 0};
    }
    const int pidfd = state->pidfd;  // only this thread closes it
    const nfds_t pid_slot = count;
    if (pidfd >= 0) fds[count++] = pollfd{pidfd, POLLIN, 0};
    const nfds_t shutdown_slot = count;
    fds[count++] = pollfd{shutdown, POLLIN, 0};
    // A pidfd becomes readable when the child ends, so the wait can be unlimited. Without one, the
    // poll returns at least every 50 ms so that try_reap can look.
    const int rc = poll(fds.data(), count, pidfd >= 0 ? -1 : 50);
    if (rc < 0 && errno != EINTR) {
      channel->send(ChildError{std::string(std::strerror(errno))});
      break;
    }
    if (rc > 0 && fds[shutdown_slot].revents != 0) {
      // The process is ending: the child is neither awaited nor reported.
      for (auto& s : streams) close_fd(s.fd);
      channel->finish();
      return;
    }
    for (nfds_t i = 0; rc > 0 && i < pid_slot; ++i) {
      // Any revents counts, not just POLLIN: a hang-up has to reach read_some too, which then sees
      // the end of the stream and gets it closed.
      if (fds[i].revents != 0 && !polled[i]->read_some(*channel)) polled[i]->close(*channel);
    }
    if (pidfd < 0 || (rc > 0 && fds[pid_slot].revents != 0)) status = try_reap(*state);
  }
  // Everything the child wrote before it ended is in the pipes now; a grandchild that keeps
  // them open must not hold back the termination.
  for (auto& s : streams) {
    if (s.fd < 0) continue;
    s.drain(*channel);
    s.close(*channel);
  }
  Terminated end;
  if (status && *status >= 0) {
    if (WIFEXITED(*status)) end.code = WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) end.signal = WTERMSIG(*status);
  }
  channel->send(end);
  channel->finish();
}

}  // namespace

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannel> channel)
    : channel_(std::move(channel)) {}

// The old channel is closed first, or its sender could wait forever for a reader that no longer
// exists.
EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

EventReceiver::~EventReceiver() {
  close();
}

void EventReceiver::close() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->slot.reset();
  channel_->changed.notify_all();
}

std::optional<ChildEvent> EventReceiver::recv() {
  if (!channel_) return std::nullopt;
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait(lock, [&] { return channel_->slot || channel_->sender_done; });
  if (!channel_->slot) return std::nullopt;
  std::optional<ChildEvent> event = std::move(channel_->slot);
  // A moved-from optional still holds a value, so without the reset the slot would look full and
  // the sender would stay blocked.
  channel_->slot.reset();
  channel_->changed.notify_all();
  return event;
}

Child::Child(std::shared_ptr<detail::ChildState> state, int stdin_fd)
    : state_(std::move(state)), stdin_fd_(stdin_fd) {}

// The exchange leaves -1 behind, so the two handles never close the same descriptor.
Child::Child(Child&& other) noexcept
    : state_(std::move(other.state_)), stdin_fd_(std::exchange(other.stdin_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    close_fd(stdin_fd_);
    state_ = std::move(other.state_);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
  }
  return *this;
}

Child::~Child() {
  close_fd(stdin_fd_);
}

pid_t Child::pid() const {
  return state_ ? state_->pid : -1;
}

// Holding the mutex keeps try_reap from reaping between the check and the signal. Success only
// means the signal was sent or the process was already gone (ESRCH); follow_child still reaps the
// child and reports its termination.
std::expected<void, std::string> Child::kill() {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  if (state_->reaped || state_->killed) return {};
  const int rc =
      state_->pidfd >= 0
          ? static_cast<int>(syscall(SYS_pidfd_send_signal, state_->pidfd, SIGKILL, nullptr, 0))
          : ::kill(state_->pid, SIGKILL);
  if (rc != 0 && errno != ESRCH) return std::unexpected(std::string(std::strerror(errno)));
  state_->killed = true;
  return {};
}

void Child::release() && {
  close_fd(stdin_fd_);
  // The reading thread holds its own reference to the state, so the child is still reaped after
  // this.
  state_.reset();
}

// A repeated name replaces the earlier value: env("A", "1") and then env("A", "2") leaves the
// single entry A=2.
Command& Command::env(std::string name, std::string value) {
  for (auto& [key, val] : env_) {
    if (key == name) {
      val = std::move(value);
      return *this;
    }
  }
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

namespace {

struct Spawned {
  std::shared_ptr<detail::EventChannel> channel;
  std::shared_ptr<detail::ChildState> state;
  int stdin_fd = -1;
};

std::expected<Spawned, std::string> spawn_child(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env, ChildInput input, Tie tie) {
  auto started = spawn_process(program, args, env, input, Lifetime::tied, tie);
  if (!started) return std::unexpected(started.error());
  auto state = std::make_shared<detail::ChildState>();
  state->pid = started->pid;
  state->pidfd = started->pidfd;
  state->watcher = started->watcher;
  auto channel = std::make_shared<detail::EventChannel>();
  try {
    start_owned_thread(
        [state, channel, out = started->out, err = started->err, shutdown = shutdown_fd()] {
          follow_child(state, channel, out, err, shutdown);
        },
        [channel] { channel->stop(); });
  } catch (const std::system_error& e) {
    ::kill(started->pid, SIGKILL);
    release_watcher(state->watcher);
    while (waitpid(started->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    close_fd(state->pidfd);
    close_fd(started->in);
    close_fd(started->out);
    close_fd(started->err);
    return std::unexpected(std::string(e.what()));
  }
  return Spawned{std::move(channel), std::move(state), started->in};
}

}  // namespace

std::expected<ToolOutput, std::string> Command::output(RunLimit limit) const {
  auto result =
      run_tool(program_, args_, limit, ToolInput::none, ToolSpawn{env_, Lifetime::tied, tie_, {}});
  if (!result) return result;
  // A last line without its line feed gets one, as every line read as an event is a whole line.
  for (std::string* text : {&result->out, &result->err}) {
    if (!text->empty() && text->back() != '\n') *text += '\n';
  }
  return result;
}

std::expected<std::pair<EventReceiver, Child>, std::string> Command::spawn() const {
  auto spawned = spawn_child(program_, args_, env_, ChildInput::pipe, tie_);
  if (!spawned) return std::unexpected(spawned.error());
  return std::pair<EventReceiver, Child>(EventReceiver(std::move(spawned->channel)),
                                         Child(std::move(spawned->state), spawned->stdin_fd));
}

// An unknown location does not fail here; the reason is stored and comes back from each call of
// command().
Sidecars Sidecars::next_to_self() {
  const auto self = own_executable();
  if (!self) {
    return Sidecars(
        std::unexpected("could not determine the program's own location: " + self.error()));
  }
  return Sidecars(self->parent_path());
}

std::expected<Command, std::string> Sidecars::command(std::string_view name) const {
  if (!dir_) return std::unexpected(dir_.error());
  return Command(*dir_ / name);
}

}  // namespace brindlemar_lib::sys
