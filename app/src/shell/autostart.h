#pragma once

// Start at login. On Linux the record is an XDG autostart entry in the user's autostart folder:
// enable writes it, disable removes it, is_enabled tells whether it is there.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "registry/plugin_host.h"
#include "sys/paths.h"

namespace brindlemar_lib::shell {

struct AutostartConfig {
  // $XDG_CONFIG_HOME/autostart/NAME.desktop, or why there is no such folder (no home).
  std::expected<std::filesystem::path, std::string> entry;
  std::string app_name;           // the entry's Name
  std::filesystem::path program;  // what the entry starts
};

// The entry file of `package_name` under `config_home`.
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_home,
                                           std::string_view package_name);

// The entry file of `package_name` in the user's autostart folder, or why there is none. Never
// a relative path: without a home there is no autostart folder.
std::expected<std::filesystem::path, std::string> autostart_entry_path(
    const sys::EnvLookup& env, std::string_view package_name);

// The Exec value that starts `program` with no arguments, quoted and escaped as desktop entries
// require. Fails for a path that an entry cannot carry (control characters, bytes that are not
// UTF-8).
std::expected<std::string, std::string> desktop_exec_value(const std::filesystem::path& program);

// The whole entry text.
std::expected<std::string, std::string> autostart_entry_text(const AutostartConfig& config);

// is_enabled, enable, disable.
PluginHandler make_autostart_plugin(AutostartConfig config);

}  // namespace brindlemar_lib::shell
