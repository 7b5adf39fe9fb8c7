#include "ping/probes.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "registry/blocking.h"

namespace brindlemar_lib::ping {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

asio::awaitable<void> timer_wait(std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(kTuple);
}

asio::awaitable<void> wait_for(const ProbeEnv& env, std::chrono::milliseconds limit) {
  if (env.clock.wait) return env.clock.wait(limit);
  return timer_wait(limit);
}

std::chrono::milliseconds remaining(const ProbeEnv& env, ProbeClock::TimePoint start,
                                    std::chrono::milliseconds limit) {
  const auto left =
      limit - std::chrono::duration_cast<std::chrono::milliseconds>(env.clock.now() - start);
  return std::max(left, std::chrono::milliseconds::zero());
}

// The handshake as the kernel timed it: from sending the SYN to receiving the SYN-ACK. It holds no
// time spent waiting for a runtime thread afterwards. None when the kernel took no sample (a
// retransmitted SYN) or offers no such figure.
std::optional<std::chrono::nanoseconds> kernel_handshake(asio::ip::tcp::socket& socket) {
#ifdef __linux__
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
    return std::nullopt;
  }
  if (info.tcpi_rtt == 0 || info.tcpi_total_retrans != 0) return std::nullopt;
  return std::chrono::microseconds(info.tcpi_rtt);
#else
  (void)socket;
  return std::nullopt;
#endif
}

// Literal socket addresses need no thread; names are looked up on one, for at most `limit`. The
// lookup cannot be interrupted, so its cut-off is a real timer, whatever clock the probe measures
// by.
asio::awaitable<std::optional<std::expected<network::Endpoints, std::string>>> resolve_within(
    const std::string& address, std::optional<std::chrono::milliseconds> limit, ProbeEnv env) {
  if (auto literal = network::parse_socket_address(address)) {
    co_return network::Endpoints{*literal};
  }
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  std::function<std::expected<network::Endpoints, std::string>()> work =
      [address, lookup = env.lookup] { return network::resolve_address_text(address, lookup); };
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  auto result = co_await run_blocking_until(env.blocking, deadline, std::move(work));
  co_return result;
}

// Connects in order; an established connection's `elapsed` counts from `start`.
asio::awaitable<ConnectAttempt> connect_in_order(const network::Endpoints& endpoints,
                                                 ProbeClock::TimePoint start, ProbeEnv env) {
  auto ex = co_await asio::this_coro::executor;
  std::string last_error = "could not resolve to any addresses";
  for (const auto& endpoint : endpoints) {
    asio::ip::tcp::socket socket(ex);
    const auto issued = env.clock.now();
    auto [ec] = co_await socket.async_connect(endpoint, kTuple);
    if (!ec) {
      const auto handshake = kernel_handshake(socket);
      const auto elapsed = handshake ? (issued - start) + *handshake : env.clock.now() - start;
      co_return ConnectAttempt{ConnectAttempt::Outcome::kEstablished, {}, elapsed};
    }
    if (ec == asio::error::operation_aborted) break;
    last_error = ec.message();
  }
  co_return ConnectAttempt{ConnectAttempt::Outcome::kFailed, last_error, {}};
}

// A UDP socket bound to 0.0.0.0:0 and connected to the first resolved address it accepts.
asio::awaitable<std::optional<asio::ip::udp::socket>> open_udp(const std::string& address,
                                                               ProbeEnv env) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::udp::socket socket(ex);
  asio::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) co_return std::nullopt;
  auto endpoints = co_await resolve_within(address, std::nullopt, env);
  if (!endpoints || !*endpoints) co_return std::nullopt;
  for (const auto& endpoint : **endpoints) {
    socket.connect({endpoint.address(), endpoint.port()}, ec);
    if (!ec) co_return std::move(socket);
  }
  co_return std::nullopt;
}

// Waits up to `limit` for one datagram; its size, or nothing on an error or the time limit.
asio::awaitable<std::optional<std::size_t>> receive_one(asio::ip::udp::socket& socket,
                                                        std::chrono::milliseconds limit,
                                                        ProbeEnv env) {
  std::array<std::uint8_t, 1500> buffer;
  auto result =
      co_await (socket.async_receive(asio::buffer(buffer), kTuple) || wait_for(env, limit));
  if (result.index() != 0) co_return std::nullopt;
  auto [ec, size] = std::get<0>(result);
  if (ec) co_return std::nullopt;
  co_return size;
}

// The TCP fallback of the datagram probes: the time of this connect alone.
asio::awaitable<std::optional<std::uint64_t>> timed_connect(std::string address,
                                                            std::chrono::milliseconds limit,
                                                            ProbeEnv env) {
  auto attempt = co_await tcp_connect_attempt(std::move(address), limit, env);
  if (attempt.outcome != ConnectAttempt::Outcome::kEstablished) co_return std::nullopt;
  co_return whole_ms(attempt.elapsed);
}

}  // namespace

std::array<std::uint8_t, kQuicProbeSize> quic_probe_datagram() {
  std::array<std::uint8_t, kQuicProbeSize> d{};
  d[0] = 0xC0;
  d[1] = 0x0A;
  d[2] = 0x1A;
  d[3] = 0x2A;
  d[4] = 0x3A;
  d[5] = 8;
  for (std::uint8_t i = 0; i < 8; ++i) d[6 + i] = static_cast<std::uint8_t>(0x01 + i);
  d[14] = 8;
  for (std::uint8_t i = 0; i < 8; ++i) d[15 + i] = static_cast<std::uint8_t>(0x11 + i);
  return d;
}

std::string address_text(std::string_view host, std::uint16_t port) {
  return std::string(network::trim_blanks(host)) + ":" + std::to_string(port);
}

asio::awaitable<ConnectAttempt> tcp_connect_attempt(std::string address,
                                                    std::chrono::milliseconds limit, ProbeEnv env) {
  const auto start = env.clock.now();
  auto endpoints = co_await resolve_within(address, limit, env);
  if (!endpoints) co_return ConnectAttempt{ConnectAttempt::Outcome::kTimedOut, {}, {}};
  if (!*endpoints) {
    co_return ConnectAttempt{ConnectAttempt::Outcome::kFailed, endpoints->error(), {}};
  }
  auto result = co_await (connect_in_order(**endpoints, start, env) ||
                          wait_for(env, remaining(env, start, limit)));
  if (result.index() != 0) co_return ConnectAttempt{ConnectAttempt::Outcome::kTimedOut, {}, {}};
  co_return std::get<0>(std::move(result));
}

asio::awaitable<PingResult> tcp_ping(std::string host, std::uint16_t port, ProbeEnv env) {
  const std::string address = address_text(host, port);
  // The attempt's own start is this probe's start: nothing runs between them.
  auto attempt = co_await tcp_connect_attempt(address, env.limits.tcp_connect, env);
  switch (attempt.outcome) {
    case ConnectAttempt::Outcome::kEstablished:
      co_return whole_ms(attempt.elapsed);
    case ConnectAttempt::Outcome::kFailed:
      co_return std::unexpected("Connection failed: " + attempt.error);
    case ConnectAttempt::Outcome::kTimedOut:
      break;
  }
  co_return std::unexpected(std::string("timeout"));
}

asio::awaitable<PingResult> udp_ping(std::string host, std::uint16_t port, ProbeEnv env) {
  const std::string address = address_text(host, port);
  const auto start = env.clock.now();
  if (auto socket = co_await open_udp(address, env)) {
    const std::array<std::uint8_t, 20> payload{};
    asio::error_code ignored;
    socket->send(asio::buffer(payload), 0, ignored);
    auto reply = co_await receive_one(*socket, env.limits.udp_reply, env);
    if (reply) co_return whole_ms(env.clock.now() - start);  // even an empty datagram is an answer
  }
  if (auto ms = co_await timed_connect(address, env.limits.tcp_connect, env)) co_return *ms;
  if (port != 443) {
    if (auto ms = co_await timed_connect(address_text(host, 443), env.limits.tcp_connect, env)) {
      co_return *ms;
    }
  }
  co_return std::unexpected(std::string("no UDP/TCP reply"));
}

asio::awaitable<PingResult> quic_ping(std::string host, std::uint16_t port, ProbeEnv env) {
  const std::string address = address_text(host, port);
  if (auto socket = co_await open_udp(address, env)) {
    const auto datagram = quic_probe_datagram();
    const auto start = env.clock.now();
    asio::error_code ec;
    socket->send(asio::buffer(datagram), 0, ec);
    if (!ec) {
      auto reply = co_await receive_one(*socket, env.limits.quic_reply, env);
      if (reply && *reply > 0) co_return whole_ms(env.clock.now() - start);
    }
  }
  if (auto ms = co_await timed_connect(address, env.limits.tcp_connect, env)) co_return *ms;
  co_return std::unexpected(std::string("no QUIC/TCP reply"));
}

}  // namespace brindlemar_lib::ping
