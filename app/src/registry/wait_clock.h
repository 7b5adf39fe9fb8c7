#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

namespace brindlemar_lib {

// The clock of behaviour that waits: what it measures with and how it pauses; tests drive both.
// An empty `wait` is a timer on the coroutine's own executor. A wait must end early when its race
// is lost (asio cancellation), as a timer does.
struct WaitClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> wait;
};

// Pauses for `d` on `clock`.
asio::awaitable<void> pause(WaitClock clock, std::chrono::milliseconds d);

}  // namespace brindlemar_lib
