#include "registry/blocking.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <optional>
#include <thread>

namespace brindlemar_lib {
namespace {

using namespace std::chrono_literals;

// One thread, three pieces of work in a row: the second waits behind the first for far longer
// than its limit and still answers, since its limit starts when it does; the third overruns its
// limit after it starts and answers nothing.
TEST(RunBlockingWithin, TheLimitStartsWithTheWork) {
  asio::thread_pool pool(1);
  asio::io_context io;
  std::optional<std::optional<int>> first, queued, overran;
  auto spawn = [&](std::optional<std::optional<int>>& slot, std::chrono::milliseconds runs,
                   std::chrono::milliseconds limit, int value) {
    asio::co_spawn(
        io,
        [&slot, &pool, runs, limit, value]() -> asio::awaitable<void> {
          std::function<int()> work = [runs, value] {
            std::this_thread::sleep_for(runs);
            return value;
          };
          slot = co_await run_blocking_within(pool.get_executor(), limit, std::move(work));
        },
        asio::detached);
  };
  spawn(first, 600ms, 5s, 1);
  spawn(queued, 0ms, 300ms, 2);
  spawn(overran, 1500ms, 300ms, 3);
  io.run();
  pool.join();

  ASSERT_TRUE(first && queued && overran);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*queued, 2);
  EXPECT_EQ(*overran, std::nullopt);
}

}  // namespace
}  // namespace brindlemar_lib
