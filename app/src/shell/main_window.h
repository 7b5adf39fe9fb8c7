#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <vector>

#include "shell/context.h"

namespace brindlemar_lib::shell {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

inline constexpr int kWindowWidth = 1240;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 420;
inline constexpr int kWindowMinHeight = 640;

// The window table's `main` as built in (title, size, minimum size).
WindowConfig default_main_window();

// The window `main` of `config` with its web view on the asset scheme; the view keeps its local
// storage under `webview_data_dir`. No system title bar (the interface draws its own), the page
// background from the first frame, the drag-region script, the icons of `icon_files` that load.
// The page is loaded by load_main_page.
MainWindow create_main_window(GtkApplication* app, const std::filesystem::path& webview_data_dir,
                              const WindowConfig& config = default_main_window(),
                              const std::vector<std::filesystem::path>& icon_files = {});

void load_main_page(const MainWindow& main);

}  // namespace brindlemar_lib::shell
