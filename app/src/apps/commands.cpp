#include "apps/commands.h"

#include "apps/desktop_entries.h"
#include "apps/installed_apps.h"

namespace brindlemar_lib::installed_apps {

void register_commands(CommandTable& table) {
  table.sync("list_installed_apps", [](const AppEnv& env, const Args&) -> Answer {
    const sys::ToolPath& tools = env.tools;
    auto read = [&tools](const std::filesystem::path& plist, const std::string& key) {
      return plist_value(tools, plist, key);
    };
    const auto apps = env.platform == sys::Platform::macos
                          ? list_installed_apps(application_folders(env.environment), read)
                          : list_desktop_entries(
                                desktop_entry_folders(env.environment),
                                env.environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
    // (On Linux `exec` is what the TUN engine's process rules match: the resolved program.)
    // Each entry's key order is fixed (name, exec, bundle_id, path), not sorted.
    return brindlemar::raw_json_ordered(to_json(apps));
  });
}

}  // namespace brindlemar_lib::installed_apps
