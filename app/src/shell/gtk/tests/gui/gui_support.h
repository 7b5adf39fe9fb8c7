#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace brindlemar_lib::shell::testing {

// Runs the main loop until `view` finished loading, or for at most `seconds`.
inline bool wait_for_load(WebKitWebView* view, int seconds) {
  struct State {
    GMainLoop* loop;
    bool finished = false;
  } state{g_main_loop_new(nullptr, false)};
  const gulong handler = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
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
  g_signal_handler_disconnect(view, handler);
  if (state.finished) g_source_remove(timer);
  g_main_loop_unref(state.loop);
  return state.finished;
}

// Runs `body` as an async function in the page and answers the string it resolves with (or
// "EXCEPTION: ..." when it throws).
inline std::optional<std::string> eval(WebKitWebView* view, const std::string& body) {
  struct State {
    GMainLoop* loop;
    std::optional<std::string> value;
  } state{g_main_loop_new(nullptr, false), std::nullopt};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* s = static_cast<State*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          s->value = text;
          g_free(text);
          g_object_unref(value);
        } else if (error) {
          s->value = std::string("EXCEPTION: ") + error->message;
          g_error_free(error);
        }
        g_main_loop_quit(s->loop);
      },
      &state);
  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  return state.value;
}

// Serves the main loop for `ms` milliseconds.
inline void spin(int ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  g_timeout_add(
      static_cast<guint>(ms),
      +[](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// The page-side calls over the wire of the interface's bridge module: JSON text out, the answer's
// JSON text back.
inline constexpr const char* kPageHelpers = R"JS(
  window.__calls = window.__calls || {
    async call(cmd, args) {
      try {
        const text = await window.__BRINDLEMAR_POST__(JSON.stringify({cmd, args}));
        if (typeof text !== 'string') return JSON.stringify({notText: typeof text});
        return JSON.stringify({ok: JSON.parse(text)});
      } catch (e) {
        return JSON.stringify({err: e instanceof Error ? e.message : String(e)});
      }
    },
  };
  if (!window.__got) {
    window.__got = [];
    // The interface installs its own receiver when it first listens, before or after these
    // helpers: every callback is recorded either way, and still reaches the interface's.
    const theirs = window.__BRINDLEMAR_IPC__;
    window.__BRINDLEMAR_IPC__ = {
      runCallback(id, payload) {
        window.__got.push([id, payload]);
        if (theirs) theirs.runCallback(id, payload);
      },
    };
  }
)JS";

}  // namespace brindlemar_lib::shell::testing

namespace brindlemar_lib::shell::testing {

// The shell's window `main` among the process's top-level windows (main thread); null when none.
inline GtkWindow* find_main_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = windows; it && !found; it = it->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(it->data)), "main") == 0) {
      found = GTK_WINDOW(it->data);
    }
  }
  g_list_free(windows);
  return found;
}

// One registered application for the whole test process; GTK accepts only one.
inline GtkApplication* shared_app() {
  static GtkApplication* app = [] {
    if (!gtk_init_check(nullptr, nullptr)) return static_cast<GtkApplication*>(nullptr);
    GtkApplication* a = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(a), nullptr, nullptr))
      return static_cast<GtkApplication*>(nullptr);
    return a;
  }();
  return app;
}

}  // namespace brindlemar_lib::shell::testing
