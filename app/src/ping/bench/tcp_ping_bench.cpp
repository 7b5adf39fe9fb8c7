// 200 tcp_ping probes at once against loopback listeners, on a runtime of two worker threads.
// Reports the wall time of the batch and how far the probes' figures stray from connect times
// measured independently (plain blocking connects to the same listeners) in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ping/probes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kProbes = 200;
constexpr int kListeners = 20;

// A listener that accepts and closes, so its backlog never fills.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 512);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        close(c);
      }
    });
  }
  ~Listener() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::thread thread_;
};

double blocking_connect_ms(std::uint16_t port) {
  const auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(fd);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_TcpPing200AtOnce(benchmark::State& state) {
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < kListeners; ++i) listeners.push_back(std::make_unique<Listener>());
  double max_deviation = 0, sum_reported = 0, sum_independent = 0, batch_ms = 0;
  double min_reported = 1e9, max_reported = 0, max_independent = 0;
  int failures = 0, batches = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> reported(kProbes, 0);
    std::atomic<int> failed{0};
    asio::io_context io;
    for (int i = 0; i < kProbes; ++i) {
      const std::uint16_t port = listeners[i % kListeners]->port();
      asio::co_spawn(
          io,
          [&reported, &failed, i, port]() -> asio::awaitable<void> {
            auto r = co_await brindlemar_lib::ping::tcp_ping("127.0.0.1", port);
            if (r)
              reported[i] = *r;
            else
              ++failed;
          },
          asio::detached);
    }
    const auto start = Clock::now();
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    batch_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    // Independent figures, same listeners, same run.
    std::vector<double> independent;
    for (int i = 0; i < kProbes; ++i)
      independent.push_back(blocking_connect_ms(listeners[i % kListeners]->port()));
    for (int i = 0; i < kProbes; ++i) {
      max_deviation =
          std::max(max_deviation, std::abs(static_cast<double>(reported[i]) - independent[i]));
      sum_reported += static_cast<double>(reported[i]);
      sum_independent += independent[i];
      min_reported = std::min(min_reported, static_cast<double>(reported[i]));
      max_reported = std::max(max_reported, static_cast<double>(reported[i]));
      max_independent = std::max(max_independent, independent[i]);
    }
    failures += failed;
    ++batches;
  }
  const double n = static_cast<double>(batches) * kProbes;
  state.counters["batch_ms"] = batch_ms / batches;
  state.counters["mean_reported_ms"] = sum_reported / n;
  state.counters["mean_independent_ms"] = sum_independent / n;
  state.counters["max_abs_deviation_ms"] = max_deviation;
  state.counters["reported_min_ms"] = min_reported;
  state.counters["reported_max_ms"] = max_reported;
  state.counters["independent_max_ms"] = max_independent;
  state.counters["failures"] = failures;
}
BENCHMARK(BM_TcpPing200AtOnce)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
