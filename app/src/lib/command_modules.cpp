// The central list of the modules that add commands: one include and one call each.
#include "lib/command_modules.h"

#include "apps/commands.h"
#include "network/commands.h"
#include "ping/commands.h"
#include "proxy/commands.h"
#include "registry/builtin_commands.h"
#include "store/commands.h"
#include "tray/tray_menu.h"
#include "tun/commands.h"
#include "xray/commands.h"

namespace brindlemar_lib {

// Each module adds its own commands to the one table passed in; a module without a call here
// contributes none to the registry.
void register_all_commands(CommandTable& table) {
  register_builtin_commands(table);
  store::register_commands(table);
  installed_apps::register_commands(table);
  tray::register_commands(table);
  network::register_commands(table);
  proxy::register_commands(table);
  ping::register_commands(table);
  xray::register_commands(table);
  tun::register_commands(table);
}

// The table is filled completely before it is moved into the registry. The environment is taken by
// value and moved on too, so the registry receives both without copying them here.
CommandRegistry make_command_registry(AppEnv env) {
  CommandTable table;
  register_all_commands(table);
  return CommandRegistry(std::move(env), std::move(table));
}

}  // namespace brindlemar_lib
