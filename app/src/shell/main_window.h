#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/context.h"

namespace brindlemar_lib::shell {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The window `config` describes, with its web view on the asset scheme; the view keeps its local
// storage under `webview_data_dir`. The page is loaded by load_main_page.
MainWindow create_main_window(GtkApplication* app, const WindowConfig& config,
                              const std::filesystem::path& webview_data_dir);

// Applies the configured minimum size and size, then centres the window.
void fit_window(GtkWindow* window, const WindowConfig& config);

void load_main_page(const MainWindow& main);

}  // namespace brindlemar_lib::shell
