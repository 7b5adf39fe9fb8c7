/*
 * Turns tray choices, window events and run events into calls on the interfaces passed in, and
 * keeps no state of its own. The tray's quit only asks the application to exit; the clean-up runs
 * when the exit events arrive at on_run_event.
 */
#include "lib/run_handlers.h"

#include <brindlemar/json.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "proxy/desktop_proxy.h"
#include "tun/commands.h"
#include "xray/commands.h"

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
  xray::kill_children(env);
  try {
    proxy::clear_system_proxy(env);
  } catch (...) {
    // The clean-up never stops the exit.
  }
  tun::remove_lock(env);
}

void end_process(int status) {
  // _Exit skips the flush that a normal exit does, so buffered output would be lost without this.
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
    // Both events run the same steps, so each step must bear a second pass that finds nothing
    // left.
    case RunEvent::exit_requested:
    case RunEvent::exit:
      run_exit_steps(env);
      break;
    case RunEvent::other:
      break;
  }
}

}  // namespace brindlemar_lib
