#pragma once

// Child processes of the program: sidecar executables shipped next to it, run to completion or
// started in the background with an event receiver. posix_spawn with inherited descriptors closed
// and signal dispositions and mask reset; only our own pids are waited for, and a child that has
// been reaped is never signalled again.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sys/spawn.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::sys {

struct StdoutLine {
  std::string line;  // without its line feed
};
struct StderrLine {
  std::string line;
};
struct ChildError {
  std::string message;
};
struct Terminated {
  std::optional<int> code;    // absent after a signal
  std::optional<int> signal;  // the signal that ended the child, if any
};
using ChildEvent = std::variant<StdoutLine, StderrLine, ChildError, Terminated>;

namespace detail {
struct EventChannel;
struct ChildState;
}  // namespace detail

// Holds at most one undelivered event: the reading thread waits until each event is taken, so a
// receiver that is never read stalls the child once its pipes are full. Dropping the receiver lets
// the reading thread discard the rest.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::EventChannel> channel);
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();

  // The next event; none once nothing more will come (after the termination event).
  std::optional<ChildEvent> recv();

 private:
  void close();
  std::shared_ptr<detail::EventChannel> channel_;
};

// A background child. Destroying or releasing the handle leaves the process running.
class Child {
 public:
  Child(std::shared_ptr<detail::ChildState> state, int stdin_fd);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const;
  // Forcibly ends the child (SIGKILL). Harmless once it has ended or been killed: answers success
  // without signalling anything.
  std::expected<void, std::string> kill();
  // Lets go of the handle without ending the process.
  void release() &&;

 private:
  std::shared_ptr<detail::ChildState> state_;
  int stdin_fd_ = -1;  // the child's standard input, kept open while the handle lives
};

class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  Command& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  // Sets one variable for the child; the rest of the program's environment is inherited.
  Command& env(std::string name, std::string value);
  // How the child is tied to the program; the platform's own way unless a test picks another.
  Command& tie(Tie how) {
    tie_ = how;
    return *this;
  }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }

  // Runs the child to completion with standard input closed, tied to the program, each collected
  // line followed by a line feed. Fails when it cannot be started or outlives `limit` (it is
  // killed then: see run_tool).
  std::expected<ToolOutput, std::string> output(RunLimit limit = kToolRunLimit) const;
  // Starts the child in the background; its standard input stays open in the handle.
  std::expected<std::pair<EventReceiver, Child>, std::string> spawn() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  Tie tie_ = platform_tie(kPlatform);
};

// Where sidecars live: the folder of the program's own executable. Tests point it elsewhere.
class Sidecars {
 public:
  // The folder of /proc/self/exe, or the reason it is unknown.
  static Sidecars next_to_self();
  explicit Sidecars(std::filesystem::path dir) : dir_(std::move(dir)) {}
  explicit Sidecars(std::unexpected<std::string> unknown) : dir_(std::move(unknown)) {}

  // A command for the executable `name` in that folder. Fails only when the folder is unknown;
  // a missing file shows when the command is run.
  std::expected<Command, std::string> command(std::string_view name) const;

 private:
  std::expected<std::filesystem::path, std::string> dir_;
};

}  // namespace brindlemar_lib::sys
