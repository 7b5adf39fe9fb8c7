/*
 * Connects GTK and Unix signals to the shell's callbacks and lets the shell act on the main window
 * and end the application. Heap objects carry the callbacks through GLib's untyped data pointers.
 */
#include "shell/gtk/app_events.h"

#include <glib-unix.h>

#include <csignal>
#include <memory>

namespace brindlemar_lib::shell {

namespace {

struct WindowListener {
  GtkWindow* window;
  WindowEventHandler handler;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* listener = static_cast<WindowListener*>(data);
  GtkMainWindow ops(listener->window);
  // TRUE stops GTK's default handling, which would destroy the window.
  return listener->handler(ops, WindowEvent::close_requested) ? TRUE : FALSE;
}

void free_listener(gpointer data, GClosure*) {
  auto* listener = static_cast<WindowListener*>(data);
  // Gives back the reference taken in connect_window_events, once GLib drops the closure.
  g_object_unref(listener->window);
  delete listener;
}

gboolean on_exit_signal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Keeps the source installed, so a repeated signal calls the function again.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void connect_window_events(GtkWindow* window, WindowEventHandler handler) {
  auto* listener = new WindowListener{GTK_WINDOW(g_object_ref(window)), std::move(handler)};
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), listener,
                        free_listener, GConnectFlags(0));
}

void GtkAppHandle::set_main_window(GtkWindow* window) {
  ops_ = window ? std::make_unique<GtkMainWindow>(window) : nullptr;
}

MainWindowOps* GtkAppHandle::main_window() {
  return ops_.get();
}

void GtkAppHandle::exit(int code) {
  // The code is stored before the event goes out, so a handler already sees it through exit_code.
  exit_code_ = code;
  if (on_event_) on_event_(RunEvent::exit_requested);
  g_application_quit(G_APPLICATION(app_));
}

void install_exit_signals(std::function<void()> on_signal) {
  // Lives as long as the process; both sources share it.
  auto* fn = new std::function<void()>(std::move(on_signal));
  g_unix_signal_add(SIGTERM, on_exit_signal, fn);
  g_unix_signal_add(SIGINT, on_exit_signal, fn);
}

}  // namespace brindlemar_lib::shell
