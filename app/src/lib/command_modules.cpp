// The central list of the modules that add commands: one line each (see registry.h).
#include "lib/builtin_commands.h"
#include "lib/registry.h"
#include "lib/store_commands.h"
#include "lib/tray.h"

#if __has_include("network/commands.h")
#include "network/commands.h"
#define BM_NETWORK_COMMANDS 1
#endif
#if __has_include("proxy/commands.h")
#include "proxy/commands.h"
#define BM_PROXY_COMMANDS 1
#endif
#if __has_include("ping/commands.h")
#include "ping/commands.h"
#define BM_PING_COMMANDS 1
#endif
#if __has_include("xray/commands.h")
#include "xray/commands.h"
#define BM_XRAY_COMMANDS 1
#endif
#if __has_include("tun/commands.h")
#include "tun/commands.h"
#define BM_TUN_COMMANDS 1
#endif

namespace brindlemar_lib {

void register_all_commands(CommandTable& table) {
  register_builtin_commands(table);
  register_store_commands(table);
  tray::register_commands(table);
#ifdef BM_NETWORK_COMMANDS
  network::register_commands(table);
#endif
#ifdef BM_PROXY_COMMANDS
  proxy::register_commands(table);
#endif
#ifdef BM_PING_COMMANDS
  ping::register_commands(table);
#endif
#ifdef BM_XRAY_COMMANDS
  xray::register_commands(table);
#endif
#ifdef BM_TUN_COMMANDS
  tun::register_commands(table);
#endif
  // Modules in other folders: add `your_module::register_commands(table);` here.
}

CommandRegistry::CommandRegistry(AppEnv env) : env_(std::move(env)) {
  register_all_commands(table_);
}

}  // namespace brindlemar_lib
