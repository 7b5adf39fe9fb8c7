#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

namespace brindlemar_lib::shell {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 420;
inline constexpr int kWindowMinHeight = 640;

// The window `main` with its web view on the asset scheme; the view keeps its local storage under
// `webview_data_dir`. The page is loaded by load_main_page.
MainWindow create_main_window(GtkApplication* app, const std::filesystem::path& webview_data_dir);

void load_main_page(const MainWindow& main);

}  // namespace brindlemar_lib::shell
