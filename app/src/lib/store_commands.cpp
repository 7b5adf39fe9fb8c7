/*
 * Binds the store and the list of installed applications to the command table. The bodies turn
 * library results into answers: an error becomes a rejection with its text, and an absent value
 * becomes null.
 */
#include "lib/store_commands.h"

#include "lib/desktop_entries.h"
#include "lib/installed_apps.h"
#include "lib/store.h"

namespace brindlemar_lib {

namespace {

std::optional<std::filesystem::path> data_dir_of(const AppEnv& env) {
  if (env.data_dir) return *env.data_dir;
  return std::nullopt;
}

}  // namespace

void register_store_commands(CommandTable& table) {
  table.sync("store_set", [](const AppEnv& env, const Args& args) -> Answer {
    auto stored = store::store_set(data_dir_of(env), args.text("key"), args.text("value"));
    if (!stored) return std::unexpected(stored.error());
    return Json(nullptr);
  });
  table.sync("store_get", [](const AppEnv& env, const Args& args) -> Answer {
    auto value = store::store_get(data_dir_of(env), args.text("key"));
    if (!value) return std::unexpected(value.error());
    // Two layers: the outer one holds an error, the inner one is empty when there is no value.
    // Null therefore means absence, not failure.
    if (!*value) return Json(nullptr);
    return Json(std::move(**value));
  });
  // The dump replaces invalid UTF-8 instead of throwing, so one badly encoded name does not cost
  // the whole list.
  table.sync("list_installed_apps", [](const AppEnv& env, const Args&) -> Answer {
    const sys::ToolPath& tools = env.tools;
    auto read = [&tools](const std::filesystem::path& plist, const std::string& key) {
      return installed_apps::plist_value(tools, plist, key);
    };
    // Every platform but macOS takes the desktop entries, with a fixed search path when PATH is
    // unset.
    const auto apps = env.platform == sys::Platform::macos
                          ? installed_apps::list_installed_apps(
                                installed_apps::application_folders(env.environment), read)
                          : installed_apps::list_desktop_entries(
                                installed_apps::desktop_entry_folders(env.environment),
                                env.environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
    // (On Linux `exec` is what the TUN engine's process rules match: the resolved program.)
    // Each entry's key order is fixed (name, exec, bundle_id, path), not sorted.
    return brindlemar::raw_json(installed_apps::to_json(apps).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  });
}

}  // namespace brindlemar_lib
