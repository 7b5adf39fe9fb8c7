#include "shell/gtk/caret_rest.h"

#include <webkit2/webkit2.h>

namespace brindlemar_lib::shell {

namespace {

// The engine restarts a field's caret shown when the field takes the focus again, seen at a
// frame after it lost it: a blur and a focus in one frame change nothing it draws. The focus
// comes back to the same field, which keeps its selection (the interface listens to no focus or
// blur of its own).
constexpr const char* kRefocus = R"JS(
  (() => {
    const field = document.activeElement;
    if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return;
    requestAnimationFrame(() => {
      field.blur();
      requestAnimationFrame(() => field.focus({ preventScroll: true }));
    });
  })();
)JS";

struct CaretRest {
  GtkWidget* view = nullptr;
  GtkSettings* settings = nullptr;
  guint seconds = 0;
  gint blink_time = 0;  // the desktop's, in ms
  guint timer = 0;
  bool resting = false;
};

void wake(CaretRest* rest) {
  if (!rest->resting) return;
  rest->resting = false;
  g_object_set(rest->settings, "gtk-cursor-blink-time", rest->blink_time, nullptr);
}

void rest_later(CaretRest* rest) {
  if (rest->timer != 0) g_source_remove(rest->timer);
  rest->timer = g_timeout_add_seconds(
      rest->seconds,
      +[](gpointer data) {
        auto* r = static_cast<CaretRest*>(data);
        r->timer = 0;
        r->resting = true;
        // Not "gtk-cursor-blink" off: the engine then redraws a shown caret on every frame. A
        // period of G_MAXINT ms leaves the caret as it is with no timer left to draw it again;
        // the refocus restarts it shown.
        g_object_set(r->settings, "gtk-cursor-blink-time", G_MAXINT, nullptr);
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(r->view), kRefocus, -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      rest);
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
  auto* rest = static_cast<CaretRest*>(data);
  wake(rest);
  rest_later(rest);
  return FALSE;  // the view still gets the event
}

}  // namespace

void rest_caret_like_native_entries(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean blinks = FALSE;
  gint seconds = 0;
  gint blink_time = 0;
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &seconds,
               "gtk-cursor-blink-time", &blink_time, nullptr);
  // G_MAXINT is GTK's "blink for ever".
  if (!blinks || seconds <= 0 || seconds == G_MAXINT) return;
  auto* rest = new CaretRest{widget, settings, static_cast<guint>(seconds), blink_time};
  for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"}) {
    g_signal_connect(widget, signal, G_CALLBACK(on_input), rest);
  }
  g_signal_connect_swapped(widget, "destroy", G_CALLBACK(+[](gpointer data) {
                             auto* r = static_cast<CaretRest*>(data);
                             if (r->timer != 0) g_source_remove(r->timer);
                             wake(r);
                             delete r;
                           }),
                           rest);
  rest_later(rest);
}

}  // namespace brindlemar_lib::shell
