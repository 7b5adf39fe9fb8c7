#include "shell/process_plugin.h"

#include <climits>

namespace brindlemar_lib::shell {

PluginHandler make_process_plugin(std::function<void(int)> exit, std::function<void()> restart) {
  return [exit = std::move(exit), restart = std::move(restart)](PluginCall call) {
    if (call.command == "exit") {
      int code = 0;
      if (call.args.is_object()) {
        auto it = call.args.find("code");
        if (it != call.args.end() && !it->is_null()) {
          if (!it->is_number_integer() || it->get<long long>() < INT_MIN ||
              it->get<long long>() > INT_MAX) {
            call.respond(std::unexpected(
                std::string("invalid args `code` for command `exit`: expected an integer")));
            return true;
          }
          code = it->get<int>();
        }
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
