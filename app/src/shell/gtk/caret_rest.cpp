#include "shell/gtk/caret_rest.h"

namespace brindlemar_lib::shell {

namespace {

struct CaretRest {
  GtkSettings* settings = nullptr;
  guint seconds = 0;
  guint timer = 0;
  bool resting = false;
};

void rest_later(CaretRest* rest) {
  if (rest->timer != 0) g_source_remove(rest->timer);
  rest->timer = g_timeout_add_seconds(
      rest->seconds,
      +[](gpointer data) {
        auto* r = static_cast<CaretRest*>(data);
        r->timer = 0;
        r->resting = true;
        g_object_set(r->settings, "gtk-cursor-blink", FALSE, nullptr);
        return G_SOURCE_REMOVE;
      },
      rest);
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
  auto* rest = static_cast<CaretRest*>(data);
  if (rest->resting) {
    rest->resting = false;
    g_object_set(rest->settings, "gtk-cursor-blink", TRUE, nullptr);
  }
  rest_later(rest);
  return FALSE;  // the view still gets the event
}

}  // namespace

void rest_caret_like_native_entries(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean blinks = FALSE;
  gint seconds = 0;
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &seconds,
               nullptr);
  // G_MAXINT is GTK's "blink for ever".
  if (!blinks || seconds <= 0 || seconds == G_MAXINT) return;
  auto* rest = new CaretRest{settings, static_cast<guint>(seconds)};
  for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"}) {
    g_signal_connect(widget, signal, G_CALLBACK(on_input), rest);
  }
  g_signal_connect_swapped(widget, "destroy", G_CALLBACK(+[](gpointer data) {
                             auto* r = static_cast<CaretRest*>(data);
                             if (r->timer != 0) g_source_remove(r->timer);
                             if (r->resting) {
                               g_object_set(r->settings, "gtk-cursor-blink", TRUE, nullptr);
                             }
                             delete r;
                           }),
                           rest);
  rest_later(rest);
}

}  // namespace brindlemar_lib::shell
