// Many probes at once against loopback peers, on a runtime of two worker threads: tcp_ping against
// listeners, udp_ping and quic_ping against echo peers. Each reported figure is compared with a
// reference for the same moment: the same exchange made with plain blocking calls, alone on a
// thread of its own (and, for the datagrams, with an echo peer of its own) while the batch runs,
// the one that started nearest in time to the probe. Prints the median, p90 and largest absolute
// error, and for contrast the median time until a probe's coroutine resumed (what a figure taken
// after the queue would show). The HTTPS reference is also given without the time its own thread
// waited for a CPU, as the kernel accounts it, for a machine that other work keeps busy.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ping/probes.h"
#include "ping/tests/peers.h"
#include "testing/http_server.h"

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

// Answers every datagram with its own bytes.
class EchoPeer {
 public:
  EchoPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int buffer = 4 << 20;  // a burst of a thousand probes fits
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    timeval tick{0, 50000};  // how often the loop looks at the stop flag
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      char data[1500];
      while (!stop_) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n =
            recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) continue;
        sendto(fd_, data, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
               from_len);
      }
    });
  }
  ~EchoPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Sample {
  Clock::time_point start;
  double ms;
  double unwaited_ms = ms;  // without the thread's waits for a CPU, where measured
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// What udp_ping times: the socket's set-up, the 20-byte datagram and its echo.
Sample blocking_udp_exchange(std::uint16_t port) {
  const auto start = Clock::now();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
  const sockaddr_in to = loopback(port);
  connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  char payload[20] = {};
  send(fd, payload, sizeof payload, 0);
  char reply[1500];
  recv(fd, reply, sizeof reply, 0);
  const auto end = Clock::now();
  close(fd);
  return {start, ms_between(start, end)};
}

// What quic_ping times: from sending the 1200-byte probe to its answer.
Sample blocking_quic_exchange(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback(port);
  connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const auto datagram = brindlemar_lib::ping::quic_probe_datagram();
  const auto start = Clock::now();
  send(fd, datagram.data(), datagram.size(), 0);
  char reply[1500];
  recv(fd, reply, sizeof reply, 0);
  const auto end = Clock::now();
  close(fd);
  return {start, ms_between(start, end)};
}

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
const Sample& reference_at(const std::vector<Sample>& refs, Clock::time_point t) {
  auto it = std::lower_bound(refs.begin(), refs.end(), t,
                             [](const Sample& s, Clock::time_point v) { return s.start < v; });
  if (it == refs.end()) return refs.back();
  if (it == refs.begin()) return *it;
  auto before = std::prev(it);
  return (t - before->start) < (it->start - t) ? *before : *it;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// What http_ping times: a fresh client's GET request, from sending until the response head (the
// small body of the answer comes with it).
Sample blocking_https_get(const std::string& url) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  const auto waited_before = brindlemar_lib::ping::thread_cpu_wait();
  const auto start = Clock::now();
  curl_easy_perform(curl);
  const auto end = Clock::now();
  const auto waited_after = brindlemar_lib::ping::thread_cpu_wait();
  curl_easy_cleanup(curl);
  const double ms = ms_between(start, end);
  if (!waited_before || !waited_after) return {start, ms};
  return {start, ms,
          ms - std::chrono::duration<double, std::milli>(*waited_after - *waited_before).count()};
}

using Probe = std::function<asio::awaitable<brindlemar_lib::ping::PingResult>(int)>;
using Reference = std::function<Sample(int)>;

// Runs `probes` probes at once, with references made alone while they run, and prints the errors.
void measure_at_once(benchmark::State& state, const Probe& probe, const Reference& make_reference) {
  const int probes = static_cast<int>(state.range(0));
  std::vector<double> errors, unwaited_errors, references, queued;
  int failures = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> reported(probes, 0);
    std::vector<Clock::time_point> started(probes);
    std::vector<double> resumed_ms(probes, 0);
    std::vector<char> ok(probes, 0);  // not vector<bool>: two threads write it
    asio::io_context io;
    for (int i = 0; i < probes; ++i) {
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            started[i] = Clock::now();
            auto r = co_await probe(i);
            resumed_ms[i] = ms_between(started[i], Clock::now());
            if (r) {
              reported[i] = *r;
              ok[i] = 1;
            }
          },
          asio::detached);
    }
    // The reference exchanges run alone on their own thread for as long as the batch runs.
    std::atomic<bool> batch_done{false};
    std::vector<Sample> refs;
    std::thread reference([&] {
      for (int k = 0; !batch_done || refs.empty(); ++k) refs.push_back(make_reference(k));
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
      const Sample& ref = reference_at(refs, started[i]);
      errors.push_back(std::abs(static_cast<double>(reported[i]) - ref.ms));
      unwaited_errors.push_back(std::abs(static_cast<double>(reported[i]) - ref.unwaited_ms));
      references.push_back(ref.ms);
      queued.push_back(resumed_ms[i]);
    }
  }
  state.counters["median_abs_error_ms"] = quantile(errors, 0.5);
  state.counters["p90_abs_error_ms"] = quantile(errors, 0.9);
  state.counters["max_abs_error_ms"] = quantile(errors, 1.0);
  state.counters["goal_ms"] = probes <= 200 ? 1.0 : 2.0;
  state.counters["median_abs_error_unwaited_ref_ms"] = quantile(unwaited_errors, 0.5);
  state.counters["p90_abs_error_unwaited_ref_ms"] = quantile(unwaited_errors, 0.9);
  state.counters["median_reference_ms"] = quantile(references, 0.5);
  state.counters["median_until_resumed_ms"] = quantile(queued, 0.5);
  state.counters["failures"] = failures;
}

void BM_TcpPingAtOnce(benchmark::State& state) {
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < kListeners; ++i) listeners.push_back(std::make_unique<Listener>());
  measure_at_once(
      state,
      [&](int i) {
        return brindlemar_lib::ping::tcp_ping("127.0.0.1", listeners[i % kListeners]->port());
      },
      [&](int k) { return blocking_connect(listeners[k % kListeners]->port()); });
}

// The datagram probes: the batch shares its echo peers, the reference has one of its own so that
// it never waits behind the batch's datagrams.
void measure_datagrams_at_once(benchmark::State& state, bool quic) {
  std::vector<std::unique_ptr<EchoPeer>> peers;
  for (int i = 0; i < kListeners; ++i) peers.push_back(std::make_unique<EchoPeer>());
  EchoPeer own;
  measure_at_once(
      state,
      [&](int i) {
        const std::uint16_t port = peers[i % kListeners]->port();
        return quic ? brindlemar_lib::ping::quic_ping("127.0.0.1", port)
                    : brindlemar_lib::ping::udp_ping("127.0.0.1", port);
      },
      [&](int) {
        return quic ? blocking_quic_exchange(own.port()) : blocking_udp_exchange(own.port());
      });
}

// GET requests to loopback HTTPS servers (nghttpd, which answers HEAD with nothing); the reference
// has a server of its own.
void BM_HttpPingAtOnce(benchmark::State& state) {
  namespace net = brindlemar_lib::testing;
  const auto htdocs = net::make_temp_dir("bm-bench-htdocs");
  std::vector<std::unique_ptr<net::Nghttpd>> servers;
  for (int i = 0; i < 16; ++i) servers.push_back(std::make_unique<net::Nghttpd>(htdocs));
  net::Nghttpd own(htdocs);
  const std::string own_url = own.url("/");
  auto port_of_url = [](const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  };
  measure_at_once(
      state,
      [&](int i) {
        return brindlemar_lib::ping::http_ping("127.0.0.1", port_of_url(servers[i % 16]->url("")),
                                               "GET");
      },
      [&](int) { return blocking_https_get(own_url); });
}

// GET requests on a blocking pool of the runtime's size, to loopback HTTPS peers that hold every
// head back by a known delay; the reference has a peer of its own. No HTTP figure can be shorter
// than the delay: one that is was timed from something else (a fallback connect), and is counted.
void BM_HttpPingHeldBackAtOnce(benchmark::State& state) {
  namespace fs = std::filesystem;
  using brindlemar_lib::ping::testing::Child;
  constexpr int kHeadDelayMs = 100;
  const fs::path dir = fs::temp_directory_path() / ("bm-bench-held-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const auto cert = brindlemar_lib::ping::testing::make_certificate(dir);
  auto peer = [&] {
    return std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", BM_SOURCE_DIR "/app/src/ping/tests/https_peer.py", cert.cert.string(),
        cert.key.string(), "200", (dir / "methods.log").string(), "--head-delay",
        std::to_string(kHeadDelayMs)});
  };
  std::vector<std::unique_ptr<Child>> peers;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(peer());
    ports.push_back(static_cast<std::uint16_t>(std::stoi(peers.back()->read_line())));
  }
  auto own = peer();
  const std::string own_url = "https://127.0.0.1:" + own->read_line() + "/";
  asio::thread_pool blocking(16);
  brindlemar_lib::ping::ProbeEnv env;
  env.blocking = blocking.get_executor();
  std::atomic<int> shorter{0};
  measure_at_once(
      state,
      [&](int i) -> asio::awaitable<brindlemar_lib::ping::PingResult> {
        auto r = co_await brindlemar_lib::ping::http_ping("127.0.0.1", ports[i % ports.size()],
                                                          "GET", env);
        if (r && *r < static_cast<std::uint64_t>(kHeadDelayMs)) ++shorter;
        co_return r;
      },
      [&](int) { return blocking_https_get(own_url); });
  blocking.join();
  state.counters["head_delay_ms"] = kHeadDelayMs;
  state.counters["figures_shorter_than_the_delay"] = shorter.load();
  fs::remove_all(dir);
}

void BM_UdpPingAtOnce(benchmark::State& state) {
  measure_datagrams_at_once(state, false);
}
void BM_QuicPingAtOnce(benchmark::State& state) {
  measure_datagrams_at_once(state, true);
}

BENCHMARK(BM_TcpPingAtOnce)
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_HttpPingAtOnce)
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_HttpPingHeldBackAtOnce)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_UdpPingAtOnce)
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_QuicPingAtOnce)
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
