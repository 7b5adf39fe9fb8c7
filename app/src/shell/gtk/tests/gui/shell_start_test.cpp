// The shell's start: the window `main` reaches the X server mapped, named by the application id
// and with its page requested, before the setup step runs; a second launch hands its
// startup-notification id to the running instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "gui_support.h"
#include "registry/builtin_commands.h"
#include "registry/runtime.h"
#include "shell/app_origin.h"
#include "shell/application.h"
#include "shell/main_loop.h"
#include "shell_run.h"
#include "sys/tool_runner.h"

// Last: Xlib's macros (None, Bool, Status) would rename names of the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace brindlemar_lib::shell {
namespace {

using testing::run_test_shell;

// What another client of the display sees of `xid`: what has reached the server.
struct ServerView {
  int map_state = -1;
  std::string res_name, res_class;
};

ServerView seen_by_server(Window xid) {
  ServerView view;
  Display* other = XOpenDisplay(nullptr);
  if (!other) return view;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(other, xid, &attributes)) view.map_state = attributes.map_state;
  XClassHint hint{};
  if (XGetClassHint(other, xid, &hint)) {
    view.res_name = hint.res_name ? hint.res_name : "";
    view.res_class = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  XCloseDisplay(other);
  return view;
}

TEST(ShellStartInProcess, WindowIsMappedWithItsPageRequestedBeforeTheSetupStep) {
  bool mapped = false;
  ServerView server;
  std::string uri;
  const int status = run_test_shell("bm-shell-start", {}, [&](Shell& shell) {
    GtkWindow* window = testing::find_main_window();
    if (window) {
      mapped = gtk_widget_get_mapped(GTK_WIDGET(window));
      server = seen_by_server(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
      const char* current =
          webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))));
      uri = current ? current : "";
    }
    run_on_main([&shell] { shell.quit(); });
    return std::expected<void, std::string>{};
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(mapped);
  EXPECT_EQ(server.map_state, IsViewable);
  EXPECT_EQ(uri, kAppIndexUrl);
  // The desktop entry com.brindlemar.app.desktop is found by the window's class.
  EXPECT_EQ(server.res_name, "com.brindlemar.app");
  EXPECT_EQ(server.res_class, "com.brindlemar.app");
}

TEST(ShellStartInProcess, SecondLaunchHandsItsStartupIdToTheRunningInstance) {
  constexpr const char* kId = "bm-shell-start-test_TIME0";
  std::thread driver;
  int second_exit = -1;
  std::string second_err, taken;
  const int status = run_test_shell("bm-shell-start-id", {}, [&](Shell& shell) {
    driver = std::thread([&, s = &shell] {
      auto second = sys::run_tool(
          "/usr/bin/env", {std::string("DESKTOP_STARTUP_ID=") + kId, BM_BINARY_DIR "/brindlemar"});
      if (second) {
        second_exit = second->exit_code.value_or(-1);
        second_err = second->err;
      }
      std::promise<std::string> done;
      auto result = done.get_future();
      run_on_main([&] {
        const char* id = gdk_x11_display_get_startup_notification_id(gdk_display_get_default());
        done.set_value(id ? id : "");
      });
      taken = result.get();
      run_on_main([s] { s->quit(); });
    });
    return std::expected<void, std::string>{};
  });
  driver.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(second_exit, 0) << second_err;
  EXPECT_EQ(taken, kId);
}

TEST(ShellStart, EachCaseRunsInAProcessOfItsOwn) {
  for (const char* name : {"WindowIsMappedWithItsPageRequestedBeforeTheSetupStep",
                           "SecondLaunchHandsItsStartupIdToTheRunningInstance"}) {
    SCOPED_TRACE(name);
    expect_passes_in_own_process(std::string("ShellStartInProcess.") + name);
  }
}

}  // namespace
}  // namespace brindlemar_lib::shell
