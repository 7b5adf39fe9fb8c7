#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "lib/run_handlers.h"
#include "registry/app_env.h"
#include "shell/application.h"

namespace brindlemar_lib {

// The tray step of the setup: the shell builds the menu, TrayItems goes into env.states, then the
// shell builds the icon, whose menu choices go to on_tray_menu_event. `shell` and `env` must
// outlive the tray (the process). Main thread only.
std::expected<void, std::string> setup_tray(shell::Shell& shell, const AppEnv& env,
                                            const std::filesystem::path& icon_dir);

// Where the tray icon's image file goes: the data folder, else a private folder in temp.
std::filesystem::path tray_icon_dir(const AppEnv& env);

}  // namespace brindlemar_lib
