/*
 * Builds the application context on a thread of its own and carries out the setup step. The job is
 * shared with that thread without a lock, since the caller reads it only after the join. Setup
 * goes in a fixed order: plugins, whose failure ends it, then the leftovers of an earlier run,
 * then the window and the tray.
 */
#include "lib/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "lib/plugins.h"
#include "lib/run_handlers.h"
#include "lib/tray_setup.h"
#include "proxy/desktop_proxy.h"
#include "sys/log.h"
#include "tun/commands.h"
#include "xray/commands.h"

namespace brindlemar_lib {

namespace fs = std::filesystem;

namespace {

// Lives on the caller's stack, and the factory is only borrowed. After the join an empty result
// means failure, with the reason in the text.
struct ContextJob {
  const std::function<shell::AppContext()>* factory;
  std::optional<shell::AppContext> result;
  std::string failure;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // An exception that left a thread's start function would terminate the process without the
  // message, so it is turned into text here.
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
  // pthread_create answers the error number itself and does not set errno.
  if (rc != 0) {
    sys::log(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    std::abort();
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    sys::log("the generated application context failed during its creation: " + job.failure);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

std::expected<void, std::string> setup_app(shell::Shell& shell, const AppEnv& env,
                                           const shell::AppContext& context,
                                           const fs::path& program) {
  if (auto added = add_setup_plugins(shell, env, context, program); !added) return added;
  // What an earlier run left: its cores hold the local ports, so they go before the proxies
  // that point at those ports are swept.
  xray::end_stale_cores_and_register_states(env);
  proxy::clear_stale_system_proxies(env);
  tun::remove_lock(env);
  // The close handler is attached only when this answers true.
  if (shell.fit_main_window()) {
    shell.add_main_window_listener(on_main_window_event);
  }
  // The shell keeps `shell` and the registry keeps `env` until the program ends.
  return setup_tray(shell, env, tray_icon_dir(env));
}

}  // namespace brindlemar_lib
