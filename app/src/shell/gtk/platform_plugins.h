#pragma once

// The GTK back end's plugins: the window's, over a GtkWindow and its WebKit view, and the
// desktop's handler for links; with the page's plugins, which the back end's tests serve too.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "registry/plugin_host.h"
#include "shell/context.h"
#include "shell/page_plugins.h"

namespace brindlemar_lib::shell {

PluginHandler make_window_plugin(std::function<GtkWindow*()> window);
// With the view and the kept first-frame colour (first_frame.h): `set_background_color` with a
// "#rrggbb" `value` paints the window and the view now and keeps the colour for the next start.
PluginHandler make_window_plugin(std::function<GtkWindow*()> window,
                                 std::function<WebKitWebView*()> view,
                                 std::filesystem::path first_frame_file);

// Opens a URL with the system's default handler.
void open_with_default_handler(const std::string& url);

}  // namespace brindlemar_lib::shell
