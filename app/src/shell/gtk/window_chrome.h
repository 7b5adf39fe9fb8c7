#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The window's frame: the window manager's own frame and title bar, so that every screen at every
// width can be moved, minimised, maximised and closed; the page then draws no title bar of its own
// (the drag-region script serves the pages that do). The page's background shows from the first
// frame, before the page has painted.
namespace brindlemar_lib::shell {

// The system frame, drawn by the window manager. The overlay title bar and hidden title of the
// window table are macOS's; a client-side title bar here would cost the frame and, without a
// compositor, draw its shadow margin as an opaque light border.
void keep_system_frame(GtkWindow* window);

// The page background behind the web view and the window ("#rrggbb", see first_frame.h), from the
// first frame; painted again whenever the page's own background changes.
void paint_first_frame(GtkWindow* window, WebKitWebView* view, std::string_view colour);

// The drag-region page script: a left press on an element marked with the drag-region attribute
// "true" (the element itself, not a child or anything clickable) moves the window; a second press
// toggles maximize.
void add_drag_region_script(WebKitWebView* view);

// The icons of the configured files that exist and load; the rest are skipped.
void set_window_icons(GtkWindow* window, const std::vector<std::filesystem::path>& files);

}  // namespace brindlemar_lib::shell
