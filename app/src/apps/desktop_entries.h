#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/installed_apps.h"
#include "sys/paths.h"

// Installed applications on Linux: the XDG desktop entries of the applications folders.
namespace brindlemar_lib::installed_apps {

// $XDG_DATA_HOME/applications (default ~/.local/share/applications) first, then the applications
// folder of every $XDG_DATA_DIRS entry (default /usr/local/share:/usr/share), in order.
std::vector<std::filesystem::path> desktop_entry_folders(const sys::EnvLookup& env);

// The program an Exec line starts: its first word (quotes and escapes of the desktop-entry format
// undone; a leading `env NAME=value ...` skipped); none when the line is empty.
std::optional<std::string> exec_program(const std::string& exec_line);

// The executable that really runs: `program` looked up through `path_list` (colon-separated) unless
// it names a path, then every symbolic link followed. None when it is not an executable file.
std::optional<std::filesystem::path> resolve_program(const std::string& program,
                                                     const std::string& path_list);

// Every application entry of `folders` (subfolders too: their file id joins the parts with "-"),
// one per desktop file id and one per executable, the first found winning; hidden and NoDisplay
// entries are left out and hide the entries of the same id that come later. `name` is Name,
// `exec` the file name of the resolved program, `bundle_id` the desktop file id, `path` the entry.
// Sorted like the bundles.
std::vector<InstalledApp> list_desktop_entries(const std::vector<std::filesystem::path>& folders,
                                               const std::string& path_list);

}  // namespace brindlemar_lib::installed_apps
