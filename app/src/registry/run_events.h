#pragma once

#include <functional>
#include <string_view>

// What the program does around its window and its event loop, as the shell sees it: the window
// `main`, the running application and their events. No GTK here; the shell adapts its events.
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

}  // namespace brindlemar_lib
