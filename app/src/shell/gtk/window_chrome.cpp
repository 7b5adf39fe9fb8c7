/*
 * Sets up a GTK window's frame, first background colour, drag behaviour and icons through four
 * independent calls. Dragging runs in the page: an injected script turns presses into window
 * commands and sends them through window.__BRINDLEMAR_POST__. The only state kept between calls
 * here is the CSS provider stored on the window.
 */
#include "shell/gtk/window_chrome.h"

#include <string>

namespace brindlemar_lib::shell {

namespace {

// Presses on the marked element itself only; clickable things and their contents never drag.
constexpr std::string_view kDragRegionScript = R"JS((() => {
  const ATTR = "data-brindlemar-drag-region";
  const CLICKABLE =
    "a,button,input,select,textarea,label,summary,[contenteditable]:not([contenteditable=false])," +
    "[tabindex]:not([tabindex='-1']),[role=button],[role=link],[role=menuitem],[role=tab]," +
    "[role=checkbox],[role=radio],[role=switch],[role=option]";
  const send = (cmd) => {
    const post = window.__BRINDLEMAR_POST__;
    if (post) post(JSON.stringify({ cmd: "plugin:window|" + cmd, args: { label: "main" } })).catch(() => {});
  };
  // Once the window manager has taken the first press for a move, the engine never sees its
  // release and counts the next press as a first one again: the second press is recognised here.
  const DOUBLE_MS = 500, NEAR_PX = 4;
  let last = null;
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || target.getAttribute(ATTR) !== "true") return;
    if (target.closest(CLICKABLE)) return;
    event.preventDefault();
    const second = event.detail === 2 || (last !== null && event.timeStamp - last.time < DOUBLE_MS &&
      Math.abs(event.screenX - last.x) <= NEAR_PX && Math.abs(event.screenY - last.y) <= NEAR_PX);
    last = second ? null : { time: event.timeStamp, x: event.screenX, y: event.screenY };
    send(second ? "internal_toggle_maximize" : "start_dragging");
  });
})();)JS";

}  // namespace

void keep_system_frame(GtkWindow* window) {
  gtk_window_set_titlebar(window, nullptr);
  gtk_window_set_decorated(window, TRUE);
}

// A colour GDK cannot parse returns before anything changes, so the view and window keep their
// previous background. The CSS rule matches only a window whose widget name is "main"; the view's
// colour is set whatever the name.
void paint_first_frame(GtkWindow* window, WebKitWebView* view, std::string_view colour) {
  const std::string text(colour);
  GdkRGBA color;
  if (!gdk_rgba_parse(&color, text.c_str())) return;
  webkit_web_view_set_background_color(view, &color);
  // One provider per window, its rule replaced on every change.
  auto* css =
      static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), "brindlemar-first-frame"));
  if (!css) {
    css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window takes over the creation reference and drops it when destroyed; the style context
    // holds its own.
    g_object_set_data_full(G_OBJECT(window), "brindlemar-first-frame", css, g_object_unref);
  }
  const std::string rule =
      "window#main, window#main.background { background-color: " + text + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
}

// The script looks up the post function at each press, so its order among the injected scripts
// does not matter. A press 300 ms after the last and 3 px away toggles maximize and clears the
// remembered press, so a third starts afresh.
void add_drag_region_script(WebKitWebView* view) {
  WebKitUserScript* script = webkit_user_script_new(
      std::string(kDragRegionScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

void set_window_icons(GtkWindow* window, const std::vector<std::filesystem::path>& files) {
  GList* icons = nullptr;
  for (const auto& file : files) {
    // An unreadable file is skipped: with three paths and one failure, two icons are set, in the
    // given order.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  // With no icon loaded, the window's current list stays. GTK takes its own references, so ours
  // are released below.
  if (icons) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace brindlemar_lib::shell
