#include "lib/plugins.h"

#include "lib/vpn_plugin.h"
#include "shell/autostart.h"
#include "shell/page_plugins.h"
#include "shell/process_plugin.h"
#include "updater/updater_plugin.h"

namespace brindlemar_lib {

void add_shell_plugins(shell::Shell& shell, const shell::ShellServices& services,
                       const shell::AppContext& context) {
  // Names are unique here, so none of these registrations can fail.
  (void)shell.add_plugin("deep-link", shell::make_deep_link_plugin(services.deep_links));
  (void)shell.add_plugin("opener",
                         shell::make_opener_plugin(context.opener_scope, services.open_external));
  (void)shell.add_plugin("clipboard-manager", shell::make_clipboard_plugin());
  (void)shell.add_plugin("process", shell::make_process_plugin(services.exit, services.restart));
}

std::expected<void, std::string> add_setup_plugins(shell::Shell& shell, const AppEnv& env,
                                                   const shell::AppContext& context,
                                                   const std::filesystem::path& program) {
  updater::UpdaterOptions update;
  update.endpoints = context.updater.endpoints;
  update.pubkey = context.updater.pubkey;
  update.current_version = context.version;
  update.platform = updater::updater_platform();
  update.target = program;
  update.http.env = env.environment;
  // The shell's resource table: what the page holds by number, the update offers so far.
  auto resources = std::make_shared<ResourceTable>();
  if (auto added =
          shell.add_plugin("updater", updater::make_updater_plugin(update, env.runtime, resources));
      !added) {
    return added;
  }
  if (auto added = shell.add_plugin("resources", make_resources_plugin(resources)); !added) {
    return added;
  }
  shell::AutostartConfig autostart;
  autostart.entry = shell::autostart_entry_path(env.environment, context.package_name);
  autostart.app_name = context.product_name;
  autostart.program = program;
  if (auto added = shell.add_plugin("autostart", shell::make_autostart_plugin(autostart)); !added) {
    return added;
  }
  // The notification plugin: `notify` goes through env.notify; the page may call none of its
  // commands, so the plugin itself handles nothing.
  if (auto added = shell.add_plugin("notification", [](PluginCall) { return false; }); !added) {
    return added;
  }
  if (auto added = shell.add_plugin("vpn", make_vpn_plugin(system_group_defaults(), env.runtime));
      !added) {
    return added;
  }
  return {};
}

}  // namespace brindlemar_lib
