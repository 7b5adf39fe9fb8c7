// The baseline of the start-up benchmark: one GTK window with one web view that loads the
// embedded interface from the app's scheme, with the same size and the same data folders as the
// program's window, and the same frame probe as the program's, and nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/frame_probe.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/webkit_frame_probe.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string base = std::string(data_home ? data_home : "/tmp") + "/bm-bare-window/webview";
  const std::string data = base + "/data";
  const std::string cache = base + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  brindlemar_lib::shell::register_asset_scheme(context);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_unref(context);
  const char* probe_variable = std::getenv(brindlemar_lib::shell::kFrameProbeVariable);
  if (const auto probe = brindlemar_lib::shell::take_frame_probe(
          probe_variable ? std::optional<std::string>(probe_variable) : std::nullopt)) {
    brindlemar_lib::shell::add_frame_probe(view, *probe);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, brindlemar_lib::shell::kAppIndexUrl);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
