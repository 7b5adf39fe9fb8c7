#include "shell/process_plugin.h"

#include <brindlemar/json_read.h>

#include <climits>

namespace brindlemar_lib::shell {

PluginHandler make_process_plugin(std::function<void(int)> exit, std::function<void()> restart) {
  return [exit = std::move(exit), restart = std::move(restart)](PluginCall call) {
    if (call.command == "exit") {
      int code = 0;
      if (const Json* value = brindlemar::find_key(call.args, "code"); value && !value->is_null()) {
        auto read = brindlemar::read_signed(*value, INT_MIN, INT_MAX, "an integer",
                                            brindlemar::kArgumentWords);
        if (!read) {
          call.respond(std::unexpected(
              brindlemar::invalid_args("code", call.command, "expected an integer")));
          return true;
        }
        code = static_cast<int>(*read);
      }
      call.respond(Json(nullptr));
      exit(code);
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
