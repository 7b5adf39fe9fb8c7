#include "shell/gtk/platform_plugins.h"

#include <libnotify/notify.h>

#include <algorithm>

#include "shell/bridge.h"
#include "shell/first_frame.h"
#include "shell/gtk/window_chrome.h"
#include "shell/notifier.h"

namespace brindlemar_lib::shell {

namespace {

Answer fail(std::string text) {
  return std::unexpected(std::move(text));
}

// One argument of a plugin call, read as the registry reads a command's.
template <class T>
std::expected<T, std::string> arg(const PluginCall& call, std::string_view key, ArgKind kind) {
  auto value = read_arg(call.command, call.args, key, kind);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::get<T>(std::move(*value));
}

}  // namespace

std::vector<std::string> scheme_urls(const std::vector<std::string>& uris,
                                     const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    for (const auto& scheme : schemes) {
      if (uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
          g_ascii_strncasecmp(uri.c_str(), scheme.c_str(), scheme.size()) == 0) {
        out.push_back(uri);
        break;
      }
    }
  }
  return out;
}

PluginHandler make_app_plugin(const AppContext& context) {
  return [&context](PluginCall call) {
    const std::string& c = call.command;
    if (c == "version" || c == "app_version") {
      call.respond(Json(context.version));
    } else if (c == "name") {
      call.respond(Json(context.product_name));
    } else if (c == "identifier") {
      call.respond(Json(context.identifier));
    } else if (c == "supports_multiple_windows") {
      call.respond(Json(false));
    } else {
      return false;
    }
    return true;
  };
}

PluginHandler make_event_plugin(std::function<Bridge*()> bridge) {
  return [bridge = std::move(bridge)](PluginCall call) {
    const std::string& c = call.command;
    if (c != "listen" && c != "unlisten" && c != "emit" && c != "emit_to") return false;
    Bridge* b = bridge();
    if (!b) {
      call.respond(fail("no window"));
      return true;
    }
    auto event = arg<std::string>(call, "event", ArgKind::text);
    if (!event) {
      call.respond(fail(event.error()));
      return true;
    }
    if (c == "listen") {
      auto handler = arg<std::uint64_t>(call, "handler", ArgKind::count64);
      if (!handler) {
        call.respond(fail(handler.error()));
        return true;
      }
      call.respond(Json(b->listen(*event, *handler)));
    } else if (c == "unlisten") {
      auto id = arg<std::uint64_t>(call, "eventId", ArgKind::count64);
      if (!id) {
        call.respond(fail(id.error()));
        return true;
      }
      b->unlisten(*event, *id);
      call.respond(Json(nullptr));
    } else {
      const Json payload = call.args.is_object() && call.args.contains("payload")
                               ? call.args.at("payload")
                               : Json(nullptr);
      b->emit(*event, payload);
      call.respond(Json(nullptr));
    }
    return true;
  };
}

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
    if (!w) {
      call.respond(fail("window main not found"));
      return true;
    }
    if (c == "set_background_color") {
      auto value = arg<std::string>(call, "value", ArgKind::text);
      if (!value) {
        call.respond(fail(value.error()));
        return true;
      }
      const auto colour = first_frame_colour(*value);
      if (!colour) {
        call.respond(fail("set_background_color: value must be #rrggbb"));
        return true;
      }
      if (WebKitWebView* v = view()) paint_first_frame(w, v, *colour);
      // A colour that cannot be kept only costs the next start its first frames' colour.
      if (!first_frame_file.empty()) (void)keep_first_frame_colour(first_frame_file, *colour);
      call.respond(Json(nullptr));
      return true;
    }
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (c == "close") {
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
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      call.respond(Json{{"width", width * scale}, {"height", height * scale}});
      return true;
    } else {
      return false;
    }
    call.respond(Json(nullptr));
    return true;
  };
}

PluginHandler make_opener_plugin(const UrlScope& scope,
                                 std::function<void(const std::string&)> open) {
  return [&scope, open = std::move(open)](PluginCall call) {
    if (call.command == "reveal_item_in_dir") {
      call.respond(fail("revealing files is not allowed"));
      return true;
    }
    if (call.command != "open_url") return false;
    auto url = arg<std::string>(call, "url", ArgKind::text);
    if (!url) {
      call.respond(fail(url.error()));
      return true;
    }
    if (call.args.contains("with") && !call.args.at("with").is_null()) {
      call.respond(fail("opening with a chosen application is not allowed"));
      return true;
    }
    if (!scope.allows(*url)) {
      call.respond(fail("URL " + *url + " is outside the opener scope"));
      return true;
    }
    open(*url);
    call.respond(Json(nullptr));
    return true;
  };
}

PluginHandler make_clipboard_plugin() {
  return [](PluginCall call) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (call.command == "write_text") {
      auto text = arg<std::string>(call, "text", ArgKind::text);
      if (!text) {
        call.respond(fail(text.error()));
        return true;
      }
      gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
      gtk_clipboard_store(clipboard);
      call.respond(Json(nullptr));
      return true;
    }
    if (call.command != "read_text") return false;
    auto* pending = new Responder(call.respond);
    gtk_clipboard_request_text(
        clipboard,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
          if (text) {
            (*respond)(Json(text));
          } else {
            (*respond)(fail("The clipboard contains no text"));
          }
        },
        pending);
    return true;
  };
}

PluginHandler make_deep_link_plugin(std::shared_ptr<const DeepLinkState> state) {
  return [state = std::move(state)](PluginCall call) {
    if (call.command != "get_current") return false;
    call.respond(state->current.empty() ? Json(nullptr) : Json(state->current));
    return true;
  };
}

void open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    if (error) g_error_free(error);
  }
}

Notifier make_notifier(const std::string& app_name) {
  return [app_name](const std::string& title, const std::string& body) {
    if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error) && error) g_error_free(error);
    g_object_unref(n);
  };
}

}  // namespace brindlemar_lib::shell
