#pragma once

// The one way to run blocking work (a child run, a libcurl transfer, a file write, a wait on a
// child's output): on the runtime's blocking pool, never on a thread of its own, so that the
// workers never stall and nothing outlives the runtime's stop.
//  - run_blocking: a coroutine awaits a function's result, or a whole coroutine whose steps block
//    between timer pauses that hold no thread;
//  - run_blocking_within / run_blocking_until: the same with a time limit, for every run of a tool
//    to completion;
//  - spawn_blocking: for callers that answer through a callback instead of a coroutine.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "registry/runtime.h"

namespace brindlemar_lib {

namespace detail {

template <class R>
struct BlockingInitiation {
  asio::any_io_executor pool;
  std::chrono::steady_clock::time_point deadline;
  // When set, the deadline is this long after the work starts on the pool instead.
  std::optional<std::chrono::steady_clock::duration> limit;
  std::function<R()> work;

  template <class Handler>
  void operator()(Handler handler) {
    auto ex = asio::get_associated_executor(handler);
    struct State {
      explicit State(decltype(ex) e) { timer.emplace(e); }
      std::mutex mutex;
      std::optional<Handler> handler;
      // Ended on the caller's executor as soon as the caller resumes: the work may finish on the
      // pool after the caller's io_context is gone, and the last owner must not touch it then.
      std::optional<asio::steady_timer> timer;
    };
    auto state = std::make_shared<State>(ex);
    state->handler.emplace(std::move(handler));
    // Whichever comes first, the result or the deadline, resumes the caller once.
    auto finish = [state, ex](std::optional<R> value) {
      std::optional<Handler> h;
      {
        std::lock_guard lock(state->mutex);
        if (!state->handler) return;
        h.emplace(std::move(*state->handler));
        state->handler.reset();
      }
      asio::post(ex, [state, h = std::move(*h), value = std::move(value)]() mutable {
        {
          std::lock_guard lock(state->mutex);
          state->timer.reset();
        }
        std::move(h)(std::move(value));
      });
    };
    // The timer is the caller's: set on its executor, under the lock that its end takes too.
    auto arm = [state, finish](std::chrono::steady_clock::time_point at) {
      std::lock_guard lock(state->mutex);
      if (!state->handler || !state->timer) return;
      state->timer->expires_at(at);
      state->timer->async_wait([finish](const asio::error_code& ec) mutable {
        if (!ec) finish(std::nullopt);
      });
    };
    if (!limit) arm(deadline);
    asio::post(pool, [work = std::move(work), state, finish, arm, ex, limit = limit]() mutable {
      if (limit) {
        const auto at = std::chrono::steady_clock::now() + *limit;
        bool waiting = false;
        {
          std::lock_guard lock(state->mutex);
          waiting = state->handler.has_value();
        }
        if (waiting) asio::post(ex, [arm, at] { arm(at); });
      }
      finish(work());
    });
  }
};

}  // namespace detail

// Runs `fn` on the blocking pool (the runtime's, or `pool`) and resumes the awaiting coroutine with
// its result on the coroutine's own executor. Exceptions of `fn` propagate to the awaiting
// coroutine.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::any_io_executor pool, F fn) {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      std::move(pool), [f = std::move(fn)]() mutable -> asio::awaitable<R> { co_return f(); },
      asio::use_awaitable);
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F fn) {
  return run_blocking(runtime.blocking_pool().get_executor(), std::move(fn));
}

// Runs the coroutine `work` on the blocking pool, where its steps may block, and resumes the
// awaiting coroutine with its result. Its timer pauses hold no thread.
template <class R>
asio::awaitable<R> run_blocking(Runtime& runtime, asio::awaitable<R> work) {
  return asio::co_spawn(runtime.blocking_pool(), std::move(work), asio::use_awaitable);
}

// Starts `job` on the blocking pool without waiting for it; the job answers for itself (a
// plugin's responder, an event). It may run for as long as what it follows lasts.
inline void spawn_blocking(Runtime& runtime, std::function<void()> job) {
  asio::post(runtime.blocking_pool(), std::move(job));
}

// Runs `work` on the blocking pool `pool` and resumes the caller with its result, or with nothing
// when `deadline` comes first. A blocking call (a name lookup, a tool run) cannot be interrupted,
// so on time-out it finishes on the pool by itself and its result is dropped; no thread is left
// behind.
template <class R>
asio::awaitable<std::optional<R>> run_blocking_until(asio::any_io_executor pool,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::function<R()> work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
      detail::BlockingInitiation<R>{std::move(pool), deadline, std::nullopt, std::move(work)},
      asio::use_awaitable);
}

// As run_blocking_until, with the deadline `limit` after the work starts on the pool: time spent
// queued behind other blocking work counts for nothing.
template <class R>
asio::awaitable<std::optional<R>> run_blocking_within(asio::any_io_executor pool,
                                                      std::chrono::steady_clock::duration limit,
                                                      std::function<R()> work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
      detail::BlockingInitiation<R>{std::move(pool), {}, limit, std::move(work)},
      asio::use_awaitable);
}

}  // namespace brindlemar_lib
