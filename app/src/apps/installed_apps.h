#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brindlemar/json.h"
#include "sys/paths.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::installed_apps {

inline constexpr const char* kPlistBuddy = "/usr/libexec/PlistBuddy";

struct InstalledApp {
  std::string name;
  std::string exec;
  std::string bundle_id;
  std::string path;
};

// Reads one value of a property-list file; none when absent or unreadable.
using PlistReader = std::function<std::optional<std::string>(const std::filesystem::path& plist,
                                                             const std::string& key)>;

// PlistBuddy "-c" "Print KEY" FILE, its output trimmed; none on any failure or an empty value.
std::optional<std::string> plist_value(const sys::ToolPath& tools,
                                       const std::filesystem::path& plist, const std::string& key);

// /Applications, /Applications/Utilities and, when HOME is set and valid text, $HOME/Applications.
std::vector<std::filesystem::path> application_folders(const sys::EnvLookup& env);

// The bundles of the folders (not their subfolders), one per executable name, first found wins,
// sorted by lower-cased name (stable).
std::vector<InstalledApp> list_installed_apps(const std::vector<std::filesystem::path>& folders,
                                              const PlistReader& read);

// Stable sort by the full Unicode lower-case of `name`, compared byte by byte (a prefix first).
void sort_by_name(std::vector<InstalledApp>& apps);

// The answer: objects with the keys name, exec, bundle_id, path in this order.
nlohmann::ordered_json to_json(const std::vector<InstalledApp>& apps);

}  // namespace brindlemar_lib::installed_apps
