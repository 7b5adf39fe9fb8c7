/*
 * Binds two command names to the proxy functions as blocking commands; a failed set passes its
 * error text on, while a clear has no result and answers null.
 */
#include "proxy/commands.h"

#include "proxy/desktop_proxy.h"

namespace brindlemar_lib::proxy {

void register_commands(CommandTable& table) {
  table.blocking("set_system_proxy", [](const AppEnv& env, const Args& args) -> Answer {
    auto result = set_system_proxy(env, args.text("socksPort"), args.text("httpPort"));
    if (!result) return std::unexpected(result.error());
    return Json(nullptr);
  });
  table.blocking("clear_system_proxy", [](const AppEnv& env, const Args&) -> Answer {
    clear_system_proxy(env);
    return Json(nullptr);
  });
}

}  // namespace brindlemar_lib::proxy
