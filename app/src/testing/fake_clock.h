#pragma once

// The wait clock tests drive, and a way to run a coroutine to its end on the calling thread.

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "registry/wait_clock.h"

namespace brindlemar_lib::testing {

// Time moves only by the waits that expire, by `advance` and, once, by the jump right after the
// first reading. Every wait is kept in order. By default every wait expires at once, moving the
// time by its length; a holding clock lets only the lengths it names expire, and any other wait
// lasts until its race is lost (as a limit the peer answers within does, or a poll that only an
// event may end).
class FakeClock {
 public:
  FakeClock() = default;

  static FakeClock holding(std::set<std::chrono::milliseconds> expiring = {},
                           std::chrono::milliseconds jump = {}) {
    FakeClock c;
    c.state_->expiring = std::move(expiring);
    c.state_->jump = jump;
    return c;
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(state_->mutex);
    state_->now += d;
  }

  WaitClock clock() const {
    WaitClock c;
    c.now = [state = state_] {
      std::lock_guard lock(state->mutex);
      const auto t = state->now;
      state->now += state->jump;
      state->jump = {};
      return t;
    };
    // Not a coroutine lambda: the wait's frame owns the state instead of borrowing the lambda's.
    c.wait = [state = state_](std::chrono::milliseconds d) { return wait(state, d); };
    return c;
  }

  // The waits begun so far, in order.
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(state_->mutex);
    return state_->waits;
  }

 private:
  struct State {
    std::mutex mutex;
    WaitClock::TimePoint now{};
    std::chrono::milliseconds jump{};
    std::optional<std::set<std::chrono::milliseconds>> expiring;  // none: every wait expires
    std::vector<std::chrono::milliseconds> waits;
  };

  static asio::awaitable<void> wait(std::shared_ptr<State> state, std::chrono::milliseconds d) {
    bool expires = false;
    {
      std::lock_guard lock(state->mutex);
      state->waits.push_back(d);
      expires = !state->expiring || state->expiring->contains(d);
      if (expires) state->now += d;
    }
    if (expires) co_return;
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await forever.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `task` on an io_context of its own until it ends; answers its result.
template <class T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

}  // namespace brindlemar_lib::testing
