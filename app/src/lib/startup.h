#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "registry/app_env.h"
#include "shell/application.h"
#include "shell/context.h"

namespace brindlemar_lib {

// Runs `factory` on a thread with an 8 MiB stack and waits for it. When the factory fails, prints
// one line on standard error and ends the process with status 101; when the thread cannot be
// started, the process ends with a fatal error.
shell::AppContext build_context_on_thread(const std::function<shell::AppContext()>& factory);

// The setup step: plugins, clean-up of an earlier run, the window's geometry.
// `program` is the installed executable: what start at login starts and an update replaces.
std::expected<void, std::string> setup_app(shell::Shell& shell, const AppEnv& env,
                                           const shell::AppContext& context,
                                           const std::filesystem::path& program);

}  // namespace brindlemar_lib
