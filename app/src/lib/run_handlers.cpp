#include "lib/run_handlers.h"

#include <brindlemar/json.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "proxy/desktop_proxy.h"
#include "tun/tun.h"
#include "xray/state.h"

namespace brindlemar_lib {

void on_tray_menu_event(AppHandle& app, const AppEnv& env, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "show") {
    if (MainWindowOps* window = app.main_window()) {
      window->show();
      window->focus();
    }
  } else if (id == "toggle") {
    if (!env.events) return;
    try {
      env.events->emit(kTrayToggleEvent, brindlemar::Json(nullptr));
    } catch (...) {
      // A failed emission is ignored.
    }
  }
}

bool on_main_window_event(MainWindowOps& window, WindowEvent event) {
  if (event != WindowEvent::close_requested) return false;
  window.hide();
  return true;
}

void run_exit_steps(const AppEnv& env) {
  if (env.states) {
    // One slot at a time; the generation is left as it is. The children are not awaited.
    if (auto* core = env.states->try_get<xray::XrayState>()) core->child.kill();
    if (auto* korvantide = env.states->try_get<xray::KorvantideState>()) korvantide->child.kill();
  }
  try {
    proxy::clear_system_proxy(env);
  } catch (...) {
    // The clean-up never stops the exit.
  }
  // A running TUN engine's root script stops it once the lock is gone.
  std::error_code ignored;
  std::filesystem::remove(tun::lock_path(env.temp_dir), ignored);
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void on_run_event(AppHandle& app, const AppEnv& env, RunEvent event) {
  switch (event) {
    case RunEvent::reopen:
      if (MainWindowOps* window = app.main_window()) {
        window->show();
        window->focus();
        window->unminimize();
      }
      break;
    case RunEvent::exit_requested:
    case RunEvent::exit:
      run_exit_steps(env);
      break;
    case RunEvent::other:
      break;
  }
}

}  // namespace brindlemar_lib
