#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "registry/app_env.h"
#include "lib/run_handlers.h"

namespace brindlemar_lib {

// The tray step of the setup: builds the menu, registers TrayItems in env.states, then the icon
// whose menu choices go to on_tray_menu_event. `app` and `env` must outlive the tray (the
// process). Main thread only.
std::expected<void, std::string> setup_tray(AppHandle& app, const AppEnv& env,
                                            const std::filesystem::path& icon_dir);

// Where the tray icon's image file goes: the data folder, else a private folder in temp.
std::filesystem::path tray_icon_dir(const AppEnv& env);

}  // namespace brindlemar_lib
