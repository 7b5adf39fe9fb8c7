#include "lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "lib/run_handlers.h"
#include "lib/tray_setup.h"
#include "lib/vpn_plugin.h"
#include "proxy/desktop_proxy.h"
#include "shell/autostart.h"
#include "shell/updater_plugin.h"
#include "tun/commands.h"
#include "xray/commands.h"

namespace brindlemar_lib {

namespace fs = std::filesystem;

namespace {

struct ContextJob {
  const std::function<shell::AppContext()>* factory;
  std::optional<shell::AppContext> result;
  std::string failure;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = (*job->factory)();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& factory) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  ContextJob job{&factory, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::string line =
        "the generated application context failed during its creation: " + job.failure;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

std::expected<void, std::string> setup_app(shell::Shell& shell, const AppEnv& env,
                                           const shell::AppContext& context,
                                           const fs::path& program) {
  shell::UpdaterOptions updater;
  updater.endpoints = context.updater.endpoints;
  updater.pubkey = context.updater.pubkey;
  updater.current_version = context.version;
  updater.platform = shell::updater_platform();
  updater.target = program;
  updater.http.env = env.environment;
  if (auto added = shell.add_plugin("updater", shell::make_updater_plugin(updater, env.runtime));
      !added) {
    return added;
  }
  shell::AutostartConfig autostart;
  autostart.entry = shell::autostart_entry_path(env.environment, context.package_name);
  autostart.app_name = context.product_name;
  autostart.program = program;
  if (auto added = shell.add_plugin("autostart", shell::make_autostart_plugin(autostart)); !added) {
    return added;
  }
  // The notification plugin: `notify` goes through env.notify; the page may call none of its
  // commands, so the plugin itself handles nothing.
  if (auto added = shell.add_plugin("notification", [](PluginCall) { return false; }); !added) {
    return added;
  }
  if (auto added = shell.add_plugin("vpn", make_vpn_plugin(system_group_defaults(), env.runtime));
      !added) {
    return added;
  }
  // What an earlier run left: its cores hold the local ports, so they go before the proxies
  // that point at those ports are swept.
  xray::end_stale_cores_and_register_states(env);
  proxy::clear_stale_system_proxies(env);
  tun::remove_lock(env);
  if (shell.fit_main_window()) {
    shell.add_main_window_listener(on_main_window_event);
  }
  // The shell keeps `shell` and the registry keeps `env` until the program ends.
  return setup_tray(shell, env, tray_icon_dir(env));
}

}  // namespace brindlemar_lib
