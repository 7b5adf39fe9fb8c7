/*
 * Answers the page's exit and restart commands by responding first and then calling the function
 * given for that step.
 */
#include "shell/process_plugin.h"

#include <brindlemar/json_read.h>

#include <cstdint>
#include <variant>

#include "registry/registry.h"

namespace brindlemar_lib::shell {

PluginHandler make_process_plugin(std::function<void(int)> exit, std::function<void()> restart) {
  return [exit = std::move(exit), restart = std::move(restart)](PluginCall call) {
    if (call.command == "exit") {
      auto code = read_arg(call.command, call.args, "code", ArgKind::optional_int32);
      if (!code) {
        // A code that cannot be read as an integer is refused, and the program keeps running.
        call.respond(
            std::unexpected(brindlemar::invalid_args("code", call.command, "expected an integer")));
        return true;
      }
      const auto* given = std::get_if<std::int32_t>(&*code);
      call.respond(Json(nullptr));
      // `{code: 3}` exits with 3; without a code the variant holds no integer and 0 is used.
      exit(given ? *given : 0);
      return true;
    }
    if (call.command == "restart") {
      call.respond(Json(nullptr));
      restart();
      return true;
    }
    return false;
  };
}

}  // namespace brindlemar_lib::shell
