#pragma once

// A wait clock the test drives: every pause ends at once and moves the time by its length, and
// the pauses are kept in order; plus a way to run a coroutine to its end on the calling thread.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "registry/wait_clock.h"

namespace brindlemar_lib::testing {

class InstantClock {
 public:
  WaitClock clock() const {
    WaitClock c;
    c.now = [state = state_] {
      std::lock_guard lock(state->mutex);
      return state->now;
    };
    // Not a coroutine lambda: the pause's frame owns the state instead of borrowing the lambda's.
    c.wait = [state = state_](std::chrono::milliseconds d) { return pass(state, d); };
    return c;
  }

  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(state_->mutex);
    return state_->pauses;
  }

 private:
  struct State {
    std::mutex mutex;
    WaitClock::TimePoint now{};
    std::vector<std::chrono::milliseconds> pauses;
  };

  static asio::awaitable<void> pass(std::shared_ptr<State> state, std::chrono::milliseconds d) {
    std::lock_guard lock(state->mutex);
    state->now += d;
    state->pauses.push_back(d);
    co_return;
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
