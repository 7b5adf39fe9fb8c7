/*
 * Checks the main window against a real GTK application and web view: its title and sizes, the
 * interface loading through the app's own scheme, and the answer for a missing asset. A test
 * creates the window, starts the page load, waits for it to finish and then runs scripts in the
 * page to read results. Both waits spin a nested GLib main loop on the test's own thread, so
 * WebKit callbacks run there and can write to locals of the waiting function.
 */
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gui_support.h"
#include "shell/asset_scheme.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // One application for the whole process, as in the program.
  static void SetUpTestSuite() {
    app_ = testing::shared_app();
    ASSERT_NE(app_, nullptr) << "no display";
  }
  void SetUp() override {
    ASSERT_NE(app_, nullptr);
    // The process id keeps test processes running at the same time out of each other's web data;
    // tests within one process reuse the name, so TearDown empties it.
    data_dir_ = fs::temp_directory_path() / ("bm-webview-" + std::to_string(getpid()));
  }
  void TearDown() override {
    // The window goes before its data folder, so the folder is not deleted under a live view. The
    // check covers a test that stopped before creating one.
    if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
    fs::remove_all(data_dir_);
  }

  // Runs the main loop until the page finished loading, or for at most `seconds`.
  bool wait_for_load(int seconds) {
    struct State {
      GMainLoop* loop;
      bool finished = false;
    } state{g_main_loop_new(nullptr, false)};
    // The handler points at `state` on this stack frame, so it has to be disconnected before
    // returning. WebKit also reports a failed load as finished, so true means only that loading
    // ended.
    const gulong handler =
        g_signal_connect(main_.view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                           auto* s = static_cast<State*>(p);
                           if (event == WEBKIT_LOAD_FINISHED) {
                             s->finished = true;
                             g_main_loop_quit(s->loop);
                           }
                         }),
                         &state);
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(seconds),
        +[](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state.loop);
    g_main_loop_run(state.loop);
    g_signal_handler_disconnect(main_.view, handler);
    // A timer that fired has already removed itself through G_SOURCE_REMOVE. One still pending
    // must go, or it would later quit a loop that has been released.
    if (state.finished) g_source_remove(timer);
    g_main_loop_unref(state.loop);
    return state.finished;
  }

  // Runs `body` as an async function in the page (its promise awaited), polling until it yields a
  // non-empty text or time runs out.
  std::optional<std::string> eval_text(const std::string& body, int attempts = 100) {
    // With the default 100 attempts and a 50 ms pause after each, a text that never comes costs at
    // least 5 seconds.
    for (int i = 0; i < attempts; ++i) {
      struct State {
        GMainLoop* loop;
        std::optional<std::string> value;
      } state{g_main_loop_new(nullptr, false), std::nullopt};
      webkit_web_view_call_async_javascript_function(
          main_.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer p) {
            auto* s = static_cast<State*>(p);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            // A script that throws gives no value here, and a result that is not a string is
            // ignored; both count as "not yet" and are tried again. Scripts therefore wrap numbers
            // in String().
            if (value) {
              if (jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                s->value = text;
                g_free(text);
              }
              g_object_unref(value);
            }
            g_main_loop_quit(s->loop);
          },
          &state);
      g_main_loop_run(state.loop);
      g_main_loop_unref(state.loop);
      if (state.value && !state.value->empty()) return state.value;
      g_usleep(50 * 1000);
      // The sleep blocks the main thread, so events that piled up are handled here, without
      // waiting for new ones, before the next attempt.
      while (g_main_context_iteration(nullptr, false)) {
      }
    }
    return std::nullopt;
  }

  static inline GtkApplication* app_ = nullptr;
  fs::path data_dir_;
  MainWindow main_;
};

TEST_F(MainWindowTest, WindowHasTheConfiguredTitleAndSizes) {
  main_ = create_main_window(app_, data_dir_);
  EXPECT_STREQ(gtk_window_get_title(main_.window), "BRINDLEMAR");
  int w = 0, h = 0;
  gtk_window_get_default_size(main_.window, &w, &h);
  EXPECT_EQ(w, 1240);
  EXPECT_EQ(h, 820);
  gtk_widget_get_size_request(GTK_WIDGET(main_.window), &w, &h);
  EXPECT_EQ(w, 420);
  EXPECT_EQ(h, 640);
}

TEST_F(MainWindowTest, LoadsTheInterfaceFromTheSchemeAndRunsItsModuleScript) {
  main_ = create_main_window(app_, data_dir_);
  gtk_widget_show_all(GTK_WIDGET(main_.window));
  load_main_page(main_);
  ASSERT_TRUE(wait_for_load(60));
  EXPECT_STREQ(webkit_web_view_get_uri(main_.view), kAppIndexUrl);
  EXPECT_EQ(eval_text("return document.title"), "BRINDLEMAR");
  // Set by the interface's module script once React rendered the root.
  EXPECT_EQ(eval_text("return document.body.dataset.status || ''"), "disconnected");
  // The empty string while the element is absent makes eval_text keep polling until it is
  // rendered.
  EXPECT_EQ(
      eval_text("return document.querySelector('#root [data-testid=client-app]') ? 'yes' : ''"),
      "yes");
  // The stylesheet arrived too: the page background comes from it.
  EXPECT_EQ(eval_text("return getComputedStyle(document.body).backgroundColor"), "rgb(13, 15, 19)");
  // Local storage works for the app's origin.
  EXPECT_EQ(
      eval_text("localStorage.setItem('probe', 'kept'); return localStorage.getItem('probe')"),
      "kept");
}

TEST_F(MainWindowTest, UnknownAssetIsNotFound) {
  main_ = create_main_window(app_, data_dir_);
  load_main_page(main_);
  ASSERT_TRUE(wait_for_load(60));
  EXPECT_EQ(eval_text("return String((await fetch('/missing.js')).status)"), "404");
  // Both outcomes are non-empty, so the first answer decides and a wrong page fails at once
  // instead of being polled.
  EXPECT_EQ(eval_text("return (await (await fetch('/')).text()).includes('<div id=\"root\">') ? "
                      "'page' : 'other'"),
            "page");
}

}  // namespace
}  // namespace brindlemar_lib::shell
