/*
 * Carries out the page's window and clipboard commands with GTK calls, opens links and shows
 * desktop notifications. The two plugins are closures that match a PluginCall by its command name
 * and return false only to pass on a name they do not know. A command they take is answered
 * through call.respond, at once or, for a clipboard read, later from GTK's callback. The window
 * plugin asks for its window on each call instead of holding one, so the window may come and go
 * between calls.
 */
#include "shell/gtk/platform_plugins.h"

#include <libnotify/notify.h>

#include <algorithm>

#include "shell/first_frame.h"
#include "shell/gtk/window_chrome.h"
#include "shell/notifier.h"
#include "shell/plugin_args.h"

namespace brindlemar_lib::shell {

// Without a view or a file, set_background_color still checks its value and answers, but neither
// paints nor keeps the colour.
PluginHandler make_window_plugin(std::function<GtkWindow*()> window) {
  return make_window_plugin(std::move(window), [] { return static_cast<WebKitWebView*>(nullptr); },
                            {});
}

PluginHandler make_window_plugin(std::function<GtkWindow*()> window,
                                 std::function<WebKitWebView*()> view,
                                 std::filesystem::path first_frame_file) {
  return [window = std::move(window), view = std::move(view),
          first_frame_file = std::move(first_frame_file)](PluginCall call) {
    GtkWindow* w = window();
    const std::string& c = call.command;
    // This comes before the command name is looked at, so without a window even an unknown command
    // is refused here and counts as taken.
    if (!w) {
      call.respond(refusal("window main not found"));
      return true;
    }
    if (c == "set_background_color") {
      auto value = plugin_arg<std::string>(call, "value", ArgKind::text);
      if (!value) {
        call.respond(refusal(value.error()));
        return true;
      }
      const auto colour = first_frame_colour(*value);
      if (!colour) {
        call.respond(refusal("set_background_color: value must be #rrggbb"));
        return true;
      }
      if (WebKitWebView* v = view()) paint_first_frame(w, v, *colour);
      // A colour that cannot be kept only costs the next start its first frames' colour.
      if (!first_frame_file.empty()) (void)keep_first_frame_colour(first_frame_file, *colour);
      call.respond(Json(nullptr));
      return true;
    }
    // A window that is not yet realized has no GdkWindow; the empty state then makes is_minimized
    // and is_fullscreen answer false.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    // Branches that only act fall through to the shared null answer at the end. Branches that
    // answer a value must return themselves, or the call would be answered twice.
    if (c == "close") {
      // Asks for a close as the title bar's button does, so a delete-event handler can still keep
      // the window open.
      gtk_window_close(w);
    } else if (c == "minimize") {
      gtk_window_iconify(w);
    } else if (c == "unminimize") {
      gtk_window_deiconify(w);
    } else if (c == "show") {
      gtk_widget_show(GTK_WIDGET(w));
    } else if (c == "set_focus") {
      gtk_window_present(w);
    } else if (c == "maximize") {
      gtk_window_maximize(w);
    } else if (c == "unmaximize") {
      gtk_window_unmaximize(w);
    } else if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
    } else if (c == "start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gint x = 0, y = 0;
      GdkModifierType buttons{};
      // The position is in root coordinates, as the move call expects. Reading the buttons needs a
      // GdkWindow; without one the mask stays empty and no move begins.
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      if (pointer && gdk) gdk_device_get_state(pointer, gdk, nullptr, &buttons);
      // The request arrives after the press; when the button is already up (a quick click), a
      // move would leave the window manager waiting for a release that never comes.
      if (buttons & GDK_BUTTON1_MASK) gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    } else if (c == "is_maximized") {
      call.respond(Json(static_cast<bool>(gtk_window_is_maximized(w))));
      return true;
    } else if (c == "is_minimized") {
      call.respond(Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
      return true;
    } else if (c == "is_fullscreen") {
      call.respond(Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0));
      return true;
    } else if (c == "is_visible") {
      // This is the widget's own show flag, so a minimized window still counts as visible.
      call.respond(Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))));
      return true;
    } else if (c == "is_focused") {
      call.respond(Json(static_cast<bool>(gtk_window_is_active(w))));
      return true;
    } else if (c == "title") {
      const char* title = gtk_window_get_title(w);
      call.respond(Json(title ? title : ""));
      return true;
    } else if (c == "scale_factor") {
      call.respond(Json(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
      return true;
    } else if (c == "inner_size" || c == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      // GTK gives sizes in logical pixels and the answer is in device pixels: 1000 by 700 at scale
      // 2 is answered as 2000 by 1400.
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      call.respond(Json{{"width", width * scale}, {"height", height * scale}});
      return true;
    } else {
      // Nothing has been answered at this point, so the call is left whole for whoever handles it
      // next.
      return false;
    }
    call.respond(Json(nullptr));
    return true;
  };
}

PluginHandler make_clipboard_plugin() {
  return [](PluginCall call) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (call.command == "write_text") {
      auto text = plugin_arg<std::string>(call, "text", ArgKind::text);
      if (!text) {
        call.respond(refusal(text.error()));
        return true;
      }
      gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
      // Asks the clipboard manager to take over the text, so that it can outlast this program.
      gtk_clipboard_store(clipboard);
      call.respond(Json(nullptr));
      return true;
    }
    if (call.command != "read_text") return false;
    // The text may arrive after this function has returned, so the responder is copied to the
    // heap; the callback takes ownership and frees it on both paths.
    auto* pending = new Responder(call.respond);
    gtk_clipboard_request_text(
        clipboard,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
          // Null means that the clipboard holds nothing that converts to text; an empty string is
          // still answered as text.
          if (text) {
            (*respond)(Json(text));
          } else {
            (*respond)(refusal("The clipboard contains no text"));
          }
        },
        pending);
    return true;
  };
}

void open_with_default_handler(const std::string& url) {
  // A failed launch is not reported to the caller; the error is only freed.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    if (error) g_error_free(error);
  }
}

Notifier make_notifier(const std::string& app_name) {
  return [app_name](const std::string& title, const std::string& body) {
    // libnotify is set up at the first notification, not when the notifier is made. If that fails,
    // this notification is dropped and the next one tries again.
    if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error) && error) g_error_free(error);
    // Drops only the local object; a notification already shown stays with the desktop's
    // notification service.
    g_object_unref(n);
  };
}

}  // namespace brindlemar_lib::shell
