/*
 * Suspends the calling coroutine for a duration, through the clock's own wait function if set,
 * otherwise through an asio steady timer.
 */
#include "registry/wait_clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace brindlemar_lib {

asio::awaitable<void> pause(WaitClock clock, std::chrono::milliseconds d) {
  if (clock.wait) {
    co_await clock.wait(d);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace brindlemar_lib
