// brindlemar-invoke COMMAND ['JSON-ARGS'] [--tools DIR] [--resources DIR] [--hold]
//
// Dispatches one command through the real registry without a window; "plugin:NAME|COMMAND" goes
// to the plugins that need no window (vpn). The answer goes to standard output as JSON (exit 0), a
// rejection to standard error as its text (exit 1). Events emitted while the harness runs are
// printed on standard error as "event NAME PAYLOAD". With --hold it stays after answering until
// its standard input closes. On the way out (also on SIGTERM or SIGINT, as the program) it runs the
// program's exit steps, so a core it started does not outlive it, and ends as the program ends:
// without waiting for blocking tasks still running (an open administrator prompt).
#include <brindlemar/json.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_modules.h"
#include "lib/run_handlers.h"
#include "lib/vpn_plugin.h"
#include "registry/app_env.h"
#include "registry/plugin_host.h"
#include "registry/registry.h"
#include "registry/runtime.h"
#include "sys/paths.h"

namespace {

using brindlemar::Json;
using namespace brindlemar_lib;

std::mutex stderr_mutex;

void print_err(const std::string& line) {
  std::lock_guard lock(stderr_mutex);
  std::cerr << line << '\n' << std::flush;
}

class PrintingEmitter final : public EventEmitter {
 public:
  void emit(std::string_view event, const Json& payload) override {
    print_err("event " + std::string(event) + " " + brindlemar::dump_json(payload));
  }
};

// The thread that reads the exit signals, for the handler below.
pid_t signal_reader = 0;

// Threads that shared libraries start before main() (WebKit's allocator, when it is linked in) do
// not block the exit signals, so the kernel may hand one to them: it goes on to the reading thread,
// which blocks it, instead of ending the process.
extern "C" void forward_exit_signal(int signal) {
  const int saved = errno;
  syscall(SYS_tgkill, getpid(), signal_reader, signal);
  errno = saved;
}

// Blocks SIGTERM and SIGINT in this thread and every thread started later, and answers a
// descriptor that becomes readable when one arrives (-1 when there is none).
int exit_signal_fd() {
  signal_reader = gettid();
  struct sigaction forward {};
  forward.sa_handler = forward_exit_signal;
  sigemptyset(&forward.sa_mask);
  sigaction(SIGTERM, &forward, nullptr);
  sigaction(SIGINT, &forward, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return signalfd(-1, &set, SFD_CLOEXEC);
}

// Waits until `fd` is readable; false when an exit signal comes first.
bool wait_readable(int fd, int signal_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  for (;;) {
    const int rc = poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

int usage() {
  print_err(
      "usage: brindlemar-invoke COMMAND ['JSON-ARGS'] [--tools DIR] [--resources DIR] [--hold]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> command;
  std::optional<std::string> args_text;
  AppEnvOptions options;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hold") {
      hold = true;
    } else if (arg == "--tools" || arg == "--resources") {
      if (i + 1 >= argc) return usage();
      (arg == "--tools" ? options.tools_dir : options.resource_dir) = argv[++i];
    } else if (!command) {
      command = arg;
    } else if (!args_text) {
      args_text = arg;
    } else {
      return usage();
    }
  }
  if (!command) return usage();
  // Before any thread starts, so that none of them takes the signal.
  const int signals = exit_signal_fd();

  auto args = brindlemar::parse_json_strict(args_text.value_or("{}"));
  if (!args) {
    print_err("invalid JSON arguments: " + args.error());
    return 2;
  }

  AppEnv env = make_app_env(sys::process_environment(), options);
  env.events = std::make_shared<PrintingEmitter>();
  env.notify = [](const std::string& title, const std::string& body) {
    print_err("notification " + brindlemar::dump_json(Json{{"title", title}, {"body", body}}));
  };
  auto runtime = std::make_shared<Runtime>();
  env.runtime = runtime;

  int status = 1;
  PluginHost plugins;
  (void)plugins.add("vpn", make_vpn_plugin(system_group_defaults(), runtime));
  const CommandRegistry registry = make_command_registry(std::move(env));
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return 1;
  Responder respond([&answered, ready_fd = ready[1]](Answer a) {
    answered.set_value(std::move(a));
    (void)!write(ready_fd, "", 1);
  });
  std::string_view plugin, plugin_command;
  if (split_plugin_key(*command, plugin, plugin_command)) {
    plugins.invoke(plugin, plugin_command, std::move(*args), respond);
  } else if (!dispatch_command(registry, *command, std::move(*args), respond)) {
    print_err(command_not_found(*command));
    answered.set_value(std::unexpected(std::string()));
    (void)!write(ready[1], "", 1);
  }
  if (wait_readable(ready[0], signals)) {
    Answer result = answer.get();
    if (result) {
      std::cout << brindlemar::dump_json(*result) << '\n' << std::flush;
      status = 0;
    } else if (!result.error().empty()) {
      print_err(result.error());
    }
    if (hold) {
      char buf[256];
      while (wait_readable(STDIN_FILENO, signals) && read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
    }
  }
  run_exit_steps(registry.env());
  end_process(status);
}
