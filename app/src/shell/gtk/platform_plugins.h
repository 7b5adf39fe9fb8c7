#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "registry/app_env.h"
#include "registry/plugin_host.h"
#include "shell/context.h"
#include "shell/page_plugins.h"

namespace brindlemar_lib::shell {

class Bridge;

// The URLs among `uris` that use one of `schemes` (compared without case).
std::vector<std::string> scheme_urls(const std::vector<std::string>& uris,
                                     const std::vector<std::string>& schemes);

PluginHandler make_app_plugin(const AppContext& context);
// `bridge` is looked up at call time: the window and its bridge come after the plugins.
PluginHandler make_event_plugin(std::function<Bridge*()> bridge);
PluginHandler make_window_plugin(std::function<GtkWindow*()> window);
// With the view and the kept first-frame colour (first_frame.h): `set_background_color` with a
// "#rrggbb" `value` paints the window and the view now and keeps the colour for the next start.
PluginHandler make_window_plugin(std::function<GtkWindow*()> window,
                                 std::function<WebKitWebView*()> view,
                                 std::filesystem::path first_frame_file);

// Opens a URL with the system's default handler.
void open_with_default_handler(const std::string& url);

}  // namespace brindlemar_lib::shell
