#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brindlemar_lib {

namespace detail {

template <class R>
struct BlockingInitiation {
  asio::any_io_executor pool;
  std::chrono::steady_clock::time_point deadline;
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
        state->timer.reset();
        std::move(h)(std::move(value));
      });
    };
    state->timer->expires_at(deadline);
    state->timer->async_wait([finish](const asio::error_code& ec) mutable {
      if (!ec) finish(std::nullopt);
    });
    asio::post(pool, [work = std::move(work), finish]() mutable { finish(work()); });
  }
};

}  // namespace detail

// Runs `work` on the blocking pool `pool` and resumes the caller with its result, or with nothing
// when `deadline` comes first. A blocking call (a name lookup, a tool run) cannot be interrupted,
// so on time-out it finishes on the pool by itself and its result is dropped; no thread is left
// behind.
template <class R>
asio::awaitable<std::optional<R>> run_blocking_until(asio::any_io_executor pool,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     std::function<R()> work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
      detail::BlockingInitiation<R>{std::move(pool), deadline, std::move(work)},
      asio::use_awaitable);
}

}  // namespace brindlemar_lib
