#pragma once

// Every plugin of the program, in the order of registration: the shell calls the first group
// before its window exists, the setup step the second.

#include <expected>
#include <filesystem>
#include <string>

#include "registry/app_env.h"
#include "shell/application.h"
#include "shell/context.h"

namespace brindlemar_lib {

// deep-link, opener, clipboard-manager, process (exit, and restart after an update).
void add_shell_plugins(shell::Shell& shell, const shell::ShellServices& services,
                       const shell::AppContext& context);

// updater, autostart, notification, vpn. `program` is the installed executable: what start at
// login starts and an update replaces. A failed registration is answered and ends the start-up.
std::expected<void, std::string> add_setup_plugins(shell::Shell& shell, const AppEnv& env,
                                                   const shell::AppContext& context,
                                                   const std::filesystem::path& program);

}  // namespace brindlemar_lib
