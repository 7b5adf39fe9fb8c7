#include "shell/gtk/main_window.h"

#include "shell/first_frame.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/caret_rest.h"
#include "shell/gtk/window_chrome.h"

namespace brindlemar_lib::shell {

namespace {

struct AutomationTarget {
  WebKitWebView* view;
  std::string name;
};

// Allows automation on `context`; WebKitWebDriver's request for a browsing context gets the
// window's own view, so a test run drives what the user sees. `view` must have been made with
// "is-controlled-by-automation".
void allow_automation(WebKitWebContext* context, WebKitWebView* view, const std::string& name) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* target = new AutomationTarget{view, name};
  g_signal_connect_data(
      context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* t = static_cast<AutomationTarget*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, t->name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer v) {
                           return static_cast<WebKitWebView*>(v);
                         }),
                         t->view);
      }),
      target, +[](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); },
      GConnectFlags{});
}

// In the default drawing mode every frame composes the whole window again, the glass panels'
// backdrop blur included, though a resting window changes only the session timer's and the speed
// figures' few pixels once a second. With the damage the page reports, the compositor redraws
// only those. WebKit ships it off in this version; the drawing is the same.
void compose_only_what_changed(WebKitWebView* view) {
  if (WebKitFeature* feature = find_web_feature("UseDamagingInformationForCompositing")) {
    webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), feature, TRUE);
    webkit_feature_unref(feature);
  }
}

}  // namespace

WebKitFeature* find_web_feature(const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  WebKitFeature* found = nullptr;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
      found = webkit_feature_ref(feature);
  }
  webkit_feature_list_unref(features);
  return found;
}

MainWindow create_main_window(const WindowConfig& config,
                              const std::filesystem::path& webview_data_dir,
                              const std::vector<std::filesystem::path>& icon_files,
                              const std::string& automation_name) {
  // The engine's memory monitor in this process reads /proc every few seconds for as long as the
  // program runs, the window hidden or not; the web process keeps its own, slower check. Set before
  // the first web context, which reads it; a value the user gave stays.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  const std::string data = (webview_data_dir / "data").string();
  const std::string cache = (webview_data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  register_asset_scheme(context);

  const gboolean automated = automation_name.empty() ? FALSE : TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automated, nullptr));
  if (automated) allow_automation(context, view, automation_name);
  compose_only_what_changed(view);
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_widget_set_size_request(window, config.min_width, config.min_height);
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  keep_system_frame(GTK_WINDOW(window));
  paint_first_frame(GTK_WINDOW(window), view,
                    read_first_frame_colour(first_frame_file(webview_data_dir)));
  add_drag_region_script(view);
  set_window_icons(GTK_WINDOW(window), icon_files);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  rest_caret_like_native_entries(GTK_WIDGET(view));
  return {GTK_WINDOW(window), view};
}

void fit_window(GtkWindow* window, const WindowConfig& config) {
  gtk_widget_set_size_request(GTK_WIDGET(window), config.min_width, config.min_height);
  gtk_window_resize(window, config.width, config.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

void load_main_page(const MainWindow& main) {
  webkit_web_view_load_uri(main.view, kAppIndexUrl);
}

}  // namespace brindlemar_lib::shell
