// Many tcp_ping probes at once against loopback listeners, on a runtime of two worker threads.
// Each reported figure is compared with a reference for the same moment: a plain blocking connect
// made alone on a thread of its own while the batch runs, the one that started nearest in time to
// the probe. Prints the median, p90 and largest absolute error, and for contrast the median time
// until a probe's coroutine resumed (what a figure taken after the queue would show).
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
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "ping/probes.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kListeners = 20;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A listener that accepts and closes, so its backlog never fills.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1024);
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

struct Sample {
  Clock::time_point start;
  double ms;
};

Sample blocking_connect(std::uint16_t port) {
  const auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const auto end = Clock::now();
  close(fd);
  return {start, ms_between(start, end)};
}

// The reference connect that started nearest to `t`; `refs` is in start order.
double reference_at(const std::vector<Sample>& refs, Clock::time_point t) {
  auto it = std::lower_bound(refs.begin(), refs.end(), t,
                             [](const Sample& s, Clock::time_point v) { return s.start < v; });
  if (it == refs.end()) return refs.back().ms;
  if (it == refs.begin()) return it->ms;
  auto before = std::prev(it);
  return (t - before->start) < (it->start - t) ? before->ms : it->ms;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void BM_TcpPingAtOnce(benchmark::State& state) {
  const int probes = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < kListeners; ++i) listeners.push_back(std::make_unique<Listener>());
  std::vector<double> errors, references, queued;
  int failures = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> reported(probes, 0);
    std::vector<Clock::time_point> started(probes);
    std::vector<double> resumed_ms(probes, 0);
    std::vector<char> ok(probes, 0);  // not vector<bool>: two threads write it
    asio::io_context io;
    for (int i = 0; i < probes; ++i) {
      const std::uint16_t port = listeners[i % kListeners]->port();
      asio::co_spawn(
          io,
          [&, i, port]() -> asio::awaitable<void> {
            started[i] = Clock::now();
            auto r = co_await brindlemar_lib::ping::tcp_ping("127.0.0.1", port);
            resumed_ms[i] = ms_between(started[i], Clock::now());
            if (r) {
              reported[i] = *r;
              ok[i] = 1;
            }
          },
          asio::detached);
    }
    // The reference connects run alone on their own thread for as long as the batch runs.
    std::atomic<bool> batch_done{false};
    std::vector<Sample> refs;
    std::thread reference([&] {
      for (int k = 0; !batch_done || refs.empty(); ++k) {
        refs.push_back(blocking_connect(listeners[k % kListeners]->port()));
      }
    });
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    batch_done = true;
    reference.join();

    for (int i = 0; i < probes; ++i) {
      if (!ok[i]) {
        ++failures;
        continue;
      }
      const double ref = reference_at(refs, started[i]);
      errors.push_back(std::abs(static_cast<double>(reported[i]) - ref));
      references.push_back(ref);
      queued.push_back(resumed_ms[i]);
    }
  }
  state.counters["median_abs_error_ms"] = quantile(errors, 0.5);
  state.counters["p90_abs_error_ms"] = quantile(errors, 0.9);
  state.counters["max_abs_error_ms"] = quantile(errors, 1.0);
  state.counters["goal_ms"] = probes <= 200 ? 1.0 : 2.0;
  state.counters["median_reference_ms"] = quantile(references, 0.5);
  state.counters["median_until_resumed_ms"] = quantile(queued, 0.5);
  state.counters["failures"] = failures;
}
BENCHMARK(BM_TcpPingAtOnce)
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
