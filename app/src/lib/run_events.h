#pragma once

#include <functional>
#include <string_view>

#include "lib/app_env.h"

// What the program does around its window and its event loop: the tray's choices, the close of the
// window `main`, reopening, and the clean-up on exit. No GTK here; the shell adapts its events.
namespace brindlemar_lib {

// The window `main`. Every operation's failure is ignored by the callers.
class MainWindowOps {
 public:
  virtual ~MainWindowOps() = default;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual void hide() = 0;
};

// What the handlers reach of the running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // get_main_window: the window `main` with its web view, or nullptr.
  virtual MainWindowOps* main_window() = 0;
  // Asks the application to exit with `code`; the run events exit requested and exit follow.
  virtual void exit(int code) = 0;
};

enum class RunEvent { reopen, exit_requested, exit, other };
enum class WindowEvent { close_requested, other };

// A listener of the window `main`'s events; true prevents the event (a close).
using WindowEventHandler = std::function<bool(MainWindowOps&, WindowEvent)>;

inline constexpr std::string_view kTrayToggleEvent = "tray://toggle";

// "quit" exits with 0, "show" shows and focuses `main`, "toggle" emits tray://toggle; other ids
// do nothing.
void on_tray_menu_event(AppHandle& app, const AppEnv& env, std::string_view id);

// Answers whether the event is to be prevented: a close request is, and the window is hidden
// instead, its page kept alive.
bool on_main_window_event(MainWindowOps& window, WindowEvent event);

void on_run_event(AppHandle& app, const AppEnv& env, RunEvent event);

// The exit steps: kill the core and korvantide children (not waiting for them), turn the system
// proxies off, delete the TUN lock file. Never fails and waits for no child.
void run_exit_steps(const AppEnv& env);

}  // namespace brindlemar_lib
