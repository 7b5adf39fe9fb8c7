#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "registry/run_events.h"

// GTK side of the run events: the window `main` as MainWindowOps, its close request, the
// application's exit, and SIGTERM / SIGINT.
namespace brindlemar_lib::shell {

class GtkMainWindow final : public MainWindowOps {
 public:
  explicit GtkMainWindow(GtkWindow* window) : window_(window) {}
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void focus() override { gtk_window_present(window_); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }

 private:
  GtkWindow* window_;
};

// Routes the close request of `window` through `handler`; true keeps the window (its page stays
// alive). The listener owns its own reference to the window.
void connect_window_events(GtkWindow* window, WindowEventHandler handler);

// An application handle over a GtkApplication: exit reports exit requested, then quits the loop;
// the caller reports exit once the loop has returned.
class GtkAppHandle final : public AppHandle {
 public:
  GtkAppHandle(GtkApplication* app, std::function<void(RunEvent)> on_event)
      : app_(app), on_event_(std::move(on_event)) {}
  void set_main_window(GtkWindow* window);
  MainWindowOps* main_window() override;
  void exit(int code) override;
  int exit_code() const { return exit_code_; }

 private:
  GtkApplication* app_;
  std::function<void(RunEvent)> on_event_;
  std::unique_ptr<GtkMainWindow> ops_;
  int exit_code_ = 0;
};

// Calls `on_signal` on the main loop when the process gets SIGTERM or SIGINT (a session logout
// must not leave a core running or the system proxy set).
void install_exit_signals(std::function<void()> on_signal);

}  // namespace brindlemar_lib::shell
