// A focused field's caret stops blinking once nothing was typed or clicked for the desktop's blink
// time-out, as a native entry's does, and blinks again at the next key.
#include "shell/gtk/caret_rest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui_support.h"

namespace brindlemar_lib::shell {
namespace {

bool blinks(GtkSettings* settings) {
  gboolean on = FALSE;
  g_object_get(settings, "gtk-cursor-blink", &on, nullptr);
  return on != FALSE;
}

gint blink_time(GtkSettings* settings) {
  gint ms = 0;
  g_object_get(settings, "gtk-cursor-blink-time", &ms, nullptr);
  return ms;
}

// The rest leaves blinking on (turned off, the engine redraws a shown caret on every frame) and
// makes the period endless.
bool resting(GtkSettings* settings) {
  return blinks(settings) && blink_time(settings) == G_MAXINT;
}

// Serves the main loop until `done` holds, for at most `seconds`.
bool serve_until(const std::function<bool()>& done, int seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 50) {
    if (done()) return true;
    testing::spin(50);
  }
  return done();
}

void press_key(GtkWidget* widget) {
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  key->key.keyval = GDK_KEY_Shift_L;
  key->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(
      key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
  gtk_widget_event(widget, key);
  gdk_event_free(key);
}

TEST(CaretRest, StopsAfterTheTimeOutAndBlinksAgainAtTheNextKey) {
  ASSERT_NE(testing::shared_app(), nullptr) << "no display";
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-timeout", 1,
               "gtk-cursor-blink-time", 1000, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, "<input id='f' value='abcdef'>", nullptr);
  ASSERT_TRUE(testing::wait_for_load(view, 60));
  ASSERT_EQ(testing::eval(view,
                          "const f = document.getElementById('f'); f.focus();"
                          "f.setSelectionRange(2, 4, 'backward'); return 'ok';"),
            "ok");

  rest_caret_like_native_entries(GTK_WIDGET(view));
  EXPECT_FALSE(resting(settings));
  ASSERT_TRUE(serve_until([&] { return resting(settings); }, 30)) << "the caret never rested";
  // The rest restarts the caret through a refocus over two frames; the field ends with the focus
  // and the selection it had.
  const std::string held =
      "const f = document.getElementById('f');"
      "return document.activeElement === f && f.selectionStart === 2 && f.selectionEnd === 4 &&"
      " f.selectionDirection === 'backward' ? 'held' : null;";
  EXPECT_TRUE(serve_until([&] { return testing::eval(view, held) == "held"; }, 30))
      << testing::eval(view,
                       "const f = document.getElementById('f'); return document.activeElement"
                       " === f ? `${f.selectionStart}-${f.selectionEnd}` : 'no focus';")
             .value_or("no answer");

  press_key(GTK_WIDGET(view));
  EXPECT_TRUE(blinks(settings));
  EXPECT_EQ(blink_time(settings), 1000) << "a key did not wake the caret";
  EXPECT_TRUE(serve_until([&] { return resting(settings); }, 30)) << "it did not rest again";

  // A view that goes away leaves the desktop's setting as it found it.
  gtk_widget_destroy(window);
  EXPECT_TRUE(blinks(settings));
  EXPECT_EQ(blink_time(settings), 1000);
  g_object_set(settings, "gtk-cursor-blink-timeout", 10, "gtk-cursor-blink-time", 1200, nullptr);
}

}  // namespace
}  // namespace brindlemar_lib::shell
