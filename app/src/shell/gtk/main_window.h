#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/context.h"

namespace brindlemar_lib::shell {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The web engine's feature named `identifier`, or null when this WebKit has none; the caller
// unrefs it.
WebKitFeature* find_web_feature(const char* identifier);

// Applies the configured minimum size and size, then centres the window.
void fit_window(GtkWindow* window, const WindowConfig& config);

// The window `config` describes, with its web view on the asset scheme; the view keeps its local
// storage under `webview_data_dir`. The system frame, the page
// background from the first frame, the drag-region script, the icons of `icon_files` that load.
// The page is loaded by load_main_page. A non-empty `automation_name` makes the view one a
// WebDriver session drives, under that name (test runs only).
MainWindow create_main_window(const WindowConfig& config,
                              const std::filesystem::path& webview_data_dir,
                              const std::vector<std::filesystem::path>& icon_files = {},
                              const std::string& automation_name = "");

void load_main_page(const MainWindow& main);

}  // namespace brindlemar_lib::shell
