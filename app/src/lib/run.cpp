/*
 * Builds what the program needs, hands it to the shell's event loop and, once the loop returns,
 * restarts or ends the process. The context, the program path and the registry are locals that the
 * shell's callbacks hold by reference, so they must outlive run_shell. One emitter and one runtime
 * are shared through the environment, which moves into the registry; from then on the handlers
 * reach it through registry.env().
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/command_modules.h"
#include "lib/plugins.h"
#include "lib/run_handlers.h"
#include "lib/startup.h"
#include "registry/app_env.h"
#include "registry/registry.h"
#include "registry/runtime.h"
#include "shell/application.h"
#include "shell/automation.h"
#include "shell/context.h"
#include "shell/frame_probe.h"
#include "shell/main_loop_emitter.h"
#include "shell/notifier.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/restart.h"

namespace brindlemar_lib {

int run(int argc, char** argv) {
  const shell::AppContext context = build_context_on_thread(shell::generate_context);
  // Read before an update can replace the file: a replaced executable's link names it deleted.
  const std::filesystem::path program = sys::own_executable().value_or(std::filesystem::path());

  AppEnv env = make_app_env(sys::process_environment());
  const bool automation =
      shell::take_automation_request(argc, argv, env.environment(shell::kAutomationVariable));
  const std::optional<int> frame_probe =
      shell::take_frame_probe(env.environment(shell::kFrameProbeVariable));
  auto events = std::make_shared<shell::MainLoopEmitter>();
  env.events = events;
  env.notify = shell::make_notifier(context.product_name);
  auto runtime = std::make_shared<Runtime>();
  env.runtime = runtime;
  // The web view keeps its storage in the data folder; without a home, in the temp folder.
  const auto webview_dir =
      (env.data_dir ? *env.data_dir : env.temp_dir / sys::kBundleIdentifier) / "webview";
  // The environment is moved from here on: whatever commands need must be set above, and later
  // lines read registry.env() instead.
  const CommandRegistry registry = make_command_registry(std::move(env));

  shell::ShellConfig config;
  config.context = &context;
  config.registry = &registry;
  config.webview_data_dir = webview_dir;
  config.resource_dir = registry.env().resource_dir;
  config.events = events;
  config.automation = automation;
  config.frame_probe = frame_probe;
  config.add_plugins = [&context](shell::Shell& s, const shell::ShellServices& services) {
    add_shell_plugins(s, services, context);
  };
  config.setup = [&registry, &context, &program](shell::Shell& s) {
    return setup_app(s, registry.env(), context, program);
  };
  // Taken before the configuration moves into the shell, so that the flag can still be read after
  // the loop.
  const std::shared_ptr<bool> restart = config.restart_requested;
  config.on_run_event = [&registry](shell::Shell& s, RunEvent event) {
    on_run_event(s, registry.env(), event);
  };
  const int status = shell::run_shell(argc, argv, std::move(config));
  // Without a known executable path a requested restart is dropped and the process just ends.
  if (*restart && !program.empty()) {
    runtime->stop();
    const std::string failure =
        sys::restart_program(program.string(), std::vector<std::string>(argv, argv + argc));
    // Reached only when the restart call came back, which counts as a failure; the normal end
    // follows.
    sys::log("cannot restart: " + failure);
  }
  // The exit steps have run.
  end_process(status);
}

}  // namespace brindlemar_lib
