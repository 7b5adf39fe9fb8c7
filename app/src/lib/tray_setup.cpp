/*
 * Builds the tray through the shell and connects it to program state: the created items go into
 * the state store, and a chosen menu id goes to on_tray_menu_event.
 */
#include "lib/tray_setup.h"

#include <unistd.h>

#include "sys/paths.h"
#include "tray/tray_menu.h"

namespace brindlemar_lib {

std::expected<void, std::string> setup_tray(shell::Shell& shell, const AppEnv& env,
                                            const std::filesystem::path& icon_dir) {
  shell::TrayOptions options;
  options.entries = tray::tray_menu();
  // The closure keeps its own copy of `states`; when that is null, the items are simply not
  // registered.
  options.register_items = [states = env.states](tray::TrayItems items) {
    if (states) states->manage<tray::TrayItems>(std::move(items));
  };
  options.on_menu = [&shell, &env](std::string_view id) { on_tray_menu_event(shell, env, id); };
  options.icon_dir = icon_dir;
  options.title = std::string(sys::kProductName);
  return shell.build_tray(options);
}

std::filesystem::path tray_icon_dir(const AppEnv& env) {
  if (env.data_dir) return *env.data_dir / "tray";
  // The user id keeps accounts that share a temp folder apart: uid 1000 gives a name ending in
  // "-tray-1000".
  return env.temp_dir / (std::string(sys::kBundleIdentifier) + "-tray-" + std::to_string(getuid()));
}

}  // namespace brindlemar_lib
