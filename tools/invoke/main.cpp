// brindlemar-invoke COMMAND ['JSON-ARGS'] [--tools DIR] [--resources DIR] [--hold]
//
// Dispatches one command through the real registry without a window; "plugin:NAME|COMMAND" goes
// to the plugins that need no window (vpn). The answer goes to standard output as JSON (exit 0), a
// rejection to standard error as its text (exit 1). Events emitted while the harness runs are
// printed on standard error as "event NAME PAYLOAD". With --hold it stays after answering until
// its standard input closes. On the way out it runs the program's exit steps, so a core it
// started does not outlive it.
#include <brindlemar/json.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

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
  {
    PluginHost plugins;
    (void)plugins.add("vpn", make_vpn_plugin(system_group_defaults(), runtime));
    const CommandRegistry registry = make_command_registry(std::move(env));
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    Responder respond([&answered](Answer a) { answered.set_value(std::move(a)); });
    std::string_view plugin, plugin_command;
    if (split_plugin_key(*command, plugin, plugin_command)) {
      plugins.invoke(plugin, plugin_command, std::move(*args), respond);
    } else if (!dispatch_command(registry, *command, std::move(*args), respond)) {
      print_err(command_not_found(*command));
      answered.set_value(std::unexpected(std::string()));
    }
    {
      Answer result = answer.get();
      if (result) {
        std::cout << brindlemar::dump_json(*result) << '\n' << std::flush;
        status = 0;
      } else if (!result.error().empty()) {
        print_err(result.error());
      }
    }
    if (hold) {
      char buf[256];
      while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
    }
    run_exit_steps(registry.env());
    runtime->stop();
  }
  return status;
}
