#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ping/probes.h"

namespace brindlemar_lib::ping::testing {

// A probe clock the test drives. Time moves only by `advance`, by the waits that expire and,
// once, by `jump` right after the first reading. A wait whose length is in `expiring` runs out at
// once, moving the time by its length; any other wait lasts until its race is lost, as a limit
// the peer answers within does.
class FakeClock {
 public:
  explicit FakeClock(std::set<std::chrono::milliseconds> expiring = {},
                     std::chrono::milliseconds jump = {})
      : state_(std::make_shared<State>()) {
    state_->expiring = std::move(expiring);
    state_->jump = jump;
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(state_->mutex);
    state_->now += d;
  }

  ProbeClock probe_clock() const {
    ProbeClock clock;
    clock.now = [state = state_] {
      std::lock_guard lock(state->mutex);
      const auto t = state->now;
      state->now += state->jump;
      state->jump = {};
      return t;
    };
    // Not a coroutine lambda: the wait's frame must own the state, not borrow the lambda's.
    clock.wait = [state = state_](std::chrono::milliseconds d) { return wait(state, d); };
    return clock;
  }

  // The waits the probes started, in order.
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(state_->mutex);
    return state_->waits;
  }

 private:
  struct State;

  static asio::awaitable<void> wait(std::shared_ptr<State> state, std::chrono::milliseconds d) {
    bool expires = false;
    {
      std::lock_guard lock(state->mutex);
      state->waits.push_back(d);
      if (state->expiring.contains(d)) {
        state->now += d;
        expires = true;
      }
    }
    if (expires) co_return;
    asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
    co_await forever.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

  struct State {
    std::mutex mutex;
    ProbeClock::TimePoint now{};
    std::chrono::milliseconds jump{};
    std::set<std::chrono::milliseconds> expiring;
    std::vector<std::chrono::milliseconds> waits;
  };
  std::shared_ptr<State> state_;
};

}  // namespace brindlemar_lib::ping::testing
