#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindlemar_lib::sys {

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

EnvLookup process_environment();

inline constexpr std::string_view kBundleIdentifier = "com.brindlemar.app";
// The name a user sees where the desktop names the program (the tray's host, its menus).
inline constexpr std::string_view kProductName = "BRINDLEMAR";

// The user's home folder: HOME, else the password database.
std::expected<std::filesystem::path, std::string> home_dir(const EnvLookup& env);

// The per-user data folder of the application ($XDG_DATA_HOME/com.brindlemar.app, by default
// ~/.local/share/com.brindlemar.app). Resolving does not create it.
std::expected<std::filesystem::path, std::string> app_data_dir(const EnvLookup& env);

// The user's configuration folder: $XDG_CONFIG_HOME when absolute, else ~/.config.
std::expected<std::filesystem::path, std::string> config_home(const EnvLookup& env);

// The program's own executable (/proc/self/exe resolved), or the system's reason it is unknown.
std::expected<std::filesystem::path, std::string> own_executable();

}  // namespace brindlemar_lib::sys
