#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlemar_lib {

// g++ 12 and coroutines, for every coroutine of the program (the places that meet these carry a
// short note that points here):
//  - It destroys the temporary arguments of a coroutine call inside a co_await expression twice:
//    name the call or its arguments first (`auto paused = pause(clock, d);` then
//    `co_await std::move(paused);`).
//  - It pairs a coroutine frame's own operator delete with the global operator new once the frame
//    holds certain members (a clock) and warns -Wmismatched-new-delete about a mismatch that is not
//    there: such files turn that warning off around their coroutines.
//  - It does not honour alignas in a coroutine frame: an aligned buffer lives in a plain function.

// The shared async runtime of the task commands: one io_context served by a few worker threads
// (timers, sockets, resolution), and a separate pool for work that blocks (child runs, libcurl
// transfers, the TUN launch) so that it never stalls the workers. Work reaches that pool only
// through registry/blocking.h.
class Runtime {
 public:
  explicit Runtime(std::size_t workers = 2, std::size_t blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Stops the workers and the blocking pool and joins their threads; later tasks never run.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
  asio::thread_pool blocking_;
  bool stopped_ = false;
};

}  // namespace brindlemar_lib
