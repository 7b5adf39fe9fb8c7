/*
 * Supplies the bodies of four synchronous commands. They capture nothing: what they need comes
 * with each call, as the environment and the already checked arguments.
 */
#include "registry/builtin_commands.h"

#include <brindlemar/desktop.h>

namespace brindlemar_lib {

// Call once per table, since sync throws std::logic_error for a name that already has a body.
void register_builtin_commands(CommandTable& table) {
  table.sync("greet", [](const AppEnv&, const Args& args) -> Answer {
    return Json("Hello, " + args.text("name") + "! Greetings from BRINDLEMAR.");
  });

  table.sync("notify", [](const AppEnv& env, const Args& args) -> Answer {
    const std::string& title = args.text("title");
    const std::string& body = args.text("body");
    // A notification the system refuses is dropped; the caller still gets null.
    try {
      if (env.notify) env.notify(title, body);
    } catch (...) {
    }
    return Json(nullptr);
  });

  table.sync("get_platform", [](const AppEnv& env, const Args&) -> Answer {
    return Json(std::string(sys::platform_name(env.platform)));
  });

  table.sync("build_xray_config", [](const AppEnv&, const Args& args) -> Answer {
    // Each accessor must match the key and kind in the command's spec; a mismatch throws
    // std::logic_error, which dispatch turns into an error answer.
    auto document = brindlemar::build_desktop_xray(
        args.json("node"), args.json("opts"), args.port("socksPort"), args.port("httpPort"),
        args.text("listenAddr"), args.port("apiPort"), args.boolean("tunnel"));
    if (!document) return std::unexpected(std::string(document.error()));
    return Json(std::move(*document));
  });
}

}  // namespace brindlemar_lib
