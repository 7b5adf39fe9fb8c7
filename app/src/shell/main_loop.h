#pragma once

#include <functional>

namespace brindlemar_lib::shell {

// Runs `fn` on the main loop: at once when called there, else queued. Safe from any thread.
void run_on_main(std::function<void()> fn);

}  // namespace brindlemar_lib::shell
