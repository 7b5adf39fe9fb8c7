/*
 * Moves work onto GLib's default main context by handing it a heap copy of the function, and sends
 * events the same way.
 */
#include "shell/main_loop.h"

#include <brindlemar/json.h>
#include <glib.h>

#include <string>

#include "shell/main_loop_emitter.h"

namespace brindlemar_lib::shell {

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void MainLoopEmitter::emit(std::string_view event, const brindlemar::Json& payload) {
  // The event name is copied because the caller's view may end before a queued call runs.
  run_on_main([this, name = std::string(event), payload] {
    if (target_) target_(name, payload);
  });
}

}  // namespace brindlemar_lib::shell
