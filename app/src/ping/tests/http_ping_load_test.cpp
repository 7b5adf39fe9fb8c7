// A thousand HTTPS probes at once on a blocking pool of the runtime's size, against loopback
// servers that hold every answer back by a known delay. A probe waits for a thread; its limit
// starts when its request does, so each answer is the time of its own exchange (never shorter
// than the delay) or an error, and never the connect time of a fallback it did not need.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <iostream>
#include <memory>
#include <optional>

#include "ping/probes.h"
#include "ping/tests/peers.h"

namespace brindlemar_lib::ping {
namespace {

namespace fs = std::filesystem;

constexpr int kProbes = 1000;
constexpr int kPeers = 8;
constexpr int kHeadDelayMs = 100;
constexpr std::size_t kBlockingThreads = 16;  // as the runtime's blocking pool

class DelayedPeer {
 public:
  DelayedPeer(const fs::path& dir, const testing::Certificate& cert)
      : server_({"/usr/bin/python3", BM_SOURCE_DIR "/app/src/ping/tests/https_peer.py",
                 cert.cert.string(), cert.key.string(), "200", (dir / "methods.log").string(),
                 "--head-delay", std::to_string(kHeadDelayMs)}),
        port_(static_cast<std::uint16_t>(std::stoi(server_.read_line()))) {}
  std::uint16_t port() const { return port_; }

 private:
  testing::Child server_;
  std::uint16_t port_;
};

std::uint64_t quantile(std::vector<std::uint64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

TEST(HttpPingUnderLoad, AThousandAtOnceAnswerTheirOwnExchangeOrAnError) {
  const fs::path dir = fs::temp_directory_path() / ("bm-http-load-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const auto cert = testing::make_certificate(dir);
  std::vector<std::unique_ptr<DelayedPeer>> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(std::make_unique<DelayedPeer>(dir, cert));

  asio::thread_pool blocking(kBlockingThreads);
  ProbeEnv env;
  env.blocking = blocking.get_executor();
  std::vector<std::optional<PingResult>> answers(kProbes);
  asio::io_context io;
  for (int i = 0; i < kProbes; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          answers[i] = co_await http_ping("127.0.0.1", peers[i % kPeers]->port(), "GET", env);
        },
        asio::detached);
  }
  std::thread second([&io] { io.run(); });
  io.run();
  second.join();
  blocking.join();

  std::vector<std::uint64_t> figures, short_of_the_delay;
  int errors = 0;
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value()) << "a probe never answered";
    if (!*answer) {
      ++errors;
      continue;
    }
    figures.push_back(**answer);
    if (**answer < static_cast<std::uint64_t>(kHeadDelayMs)) short_of_the_delay.push_back(**answer);
  }
  std::cout << "http_ping x" << kProbes << " at once, head held back " << kHeadDelayMs
            << " ms: median " << quantile(figures, 0.5) << " ms, p90 " << quantile(figures, 0.9)
            << " ms, max " << quantile(figures, 1.0) << " ms; errors " << errors
            << "; figures shorter than the delay " << short_of_the_delay.size() << "\n";
  EXPECT_FALSE(figures.empty());
  // A figure shorter than the server's delay is no HTTP exchange: it is a fallback's connect time.
  EXPECT_TRUE(short_of_the_delay.empty())
      << short_of_the_delay.size() << " answers were connect times, e.g. "
      << short_of_the_delay.front() << " ms";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::ping
