#pragma once

// Waits on a condition that another process or thread makes true, up to a deadline.

#include <chrono>
#include <thread>

namespace brindlemar_lib::testing {

// True as soon as `condition` holds; false when it still does not at `limit`.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(40)) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace brindlemar_lib::testing
