#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>
#include <vector>

// The window's frame: the interface draws its own top bar (a drag region, and on Linux the
// window buttons), so the system title bar gives way; the page's background shows from the first
// frame, before the page has painted.
namespace brindlemar_lib::shell {

// The dark theme's page background (--bg-base), the view's colour until the page paints.
inline constexpr std::string_view kFirstFrameBackground = "#0d0f13";

// No system title bar: an empty client-side title bar, which keeps the resize edges and the shadow.
void remove_system_title_bar(GtkWindow* window);

// The page background behind the web view and the window from the first frame.
void paint_first_frame(GtkWindow* window, WebKitWebView* view);

// The drag-region page script: a left press on an element marked with the drag-region attribute
// "true" (the element itself, not a child or anything clickable) moves the window; a second press
// toggles maximize.
void add_drag_region_script(WebKitWebView* view);

// The icons of the configured files that exist and load; the rest are skipped.
void set_window_icons(GtkWindow* window, const std::vector<std::filesystem::path>& files);

// The script's text (for tests).
std::string_view drag_region_script();

}  // namespace brindlemar_lib::shell
