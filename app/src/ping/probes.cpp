#include "ping/probes.h"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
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

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Literal socket addresses need no thread; names are looked up on one, until `deadline`.
asio::awaitable<std::optional<std::expected<network::Endpoints, std::string>>> resolve_until(
    const std::string& address, Clock::time_point deadline, ProbeEnv env) {
  if (auto literal = network::parse_socket_address(address)) {
    co_return network::Endpoints{*literal};
  }
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  std::function<std::expected<network::Endpoints, std::string>()> work = [address, lookup = env.lookup] {
    return network::resolve_address_text(address, lookup);
  };
  auto result = co_await run_blocking_until(env.blocking, deadline, std::move(work));
  co_return result;
}

asio::awaitable<ConnectAttempt> connect_in_order(const network::Endpoints& endpoints) {
  auto ex = co_await asio::this_coro::executor;
  std::string last_error = "could not resolve to any addresses";
  for (const auto& endpoint : endpoints) {
    asio::ip::tcp::socket socket(ex);
    auto [ec] = co_await socket.async_connect(endpoint, kTuple);
    if (!ec) co_return ConnectAttempt{ConnectAttempt::Outcome::kEstablished, {}};
    if (ec == asio::error::operation_aborted) break;
    last_error = ec.message();
  }
  co_return ConnectAttempt{ConnectAttempt::Outcome::kFailed, last_error};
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
  auto endpoints = co_await resolve_until(address, Clock::time_point::max(), env);
  if (!endpoints || !*endpoints) co_return std::nullopt;
  for (const auto& endpoint : **endpoints) {
    socket.connect({endpoint.address(), endpoint.port()}, ec);
    if (!ec) co_return std::move(socket);
  }
  co_return std::nullopt;
}

// Waits up to `limit` for one datagram; its size, or nothing on an error or the time limit.
asio::awaitable<std::optional<std::size_t>> receive_one(asio::ip::udp::socket& socket,
                                                        std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  std::array<std::uint8_t, 1500> buffer;
  auto result =
      co_await (socket.async_receive(asio::buffer(buffer), kTuple) || timer.async_wait(kTuple));
  if (result.index() != 0) co_return std::nullopt;
  auto [ec, size] = std::get<0>(result);
  if (ec) co_return std::nullopt;
  co_return size;
}

// The TCP fallback of the datagram probes: the time of this connect alone.
asio::awaitable<std::optional<std::uint64_t>> timed_connect(std::string address,
                                                            std::chrono::milliseconds limit,
                                                            ProbeEnv env) {
  const auto start = Clock::now();
  auto attempt = co_await tcp_connect_attempt(std::move(address), limit, env);
  if (attempt.outcome != ConnectAttempt::Outcome::kEstablished) co_return std::nullopt;
  co_return elapsed_ms(start);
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
                                                    std::chrono::milliseconds limit,
                                                    ProbeEnv env) {
  auto ex = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + limit;
  auto endpoints = co_await resolve_until(address, deadline, env);
  if (!endpoints) co_return ConnectAttempt{ConnectAttempt::Outcome::kTimedOut, {}};
  if (!*endpoints) co_return ConnectAttempt{ConnectAttempt::Outcome::kFailed, endpoints->error()};
  asio::steady_timer timer(ex, deadline);
  auto result = co_await (connect_in_order(**endpoints) || timer.async_wait(kTuple));
  if (result.index() != 0) co_return ConnectAttempt{ConnectAttempt::Outcome::kTimedOut, {}};
  co_return std::get<0>(std::move(result));
}

asio::awaitable<PingResult> tcp_ping(std::string host, std::uint16_t port, ProbeEnv env) {
  const std::string address = address_text(host, port);
  const auto start = Clock::now();
  auto attempt = co_await tcp_connect_attempt(address, env.limits.tcp_connect, env);
  switch (attempt.outcome) {
    case ConnectAttempt::Outcome::kEstablished:
      co_return elapsed_ms(start);
    case ConnectAttempt::Outcome::kFailed:
      co_return std::unexpected("Connection failed: " + attempt.error);
    case ConnectAttempt::Outcome::kTimedOut:
      break;
  }
  co_return std::unexpected(std::string("timeout"));
}

asio::awaitable<PingResult> udp_ping(std::string host, std::uint16_t port, ProbeEnv env) {
  const std::string address = address_text(host, port);
  const auto start = Clock::now();
  if (auto socket = co_await open_udp(address, env)) {
    const std::array<std::uint8_t, 20> payload{};
    asio::error_code ignored;
    socket->send(asio::buffer(payload), 0, ignored);
    auto reply = co_await receive_one(*socket, env.limits.udp_reply);
    if (reply) co_return elapsed_ms(start);  // even an empty datagram is an answer
  }
  if (auto ms = co_await timed_connect(address, env.limits.tcp_connect, env)) co_return *ms;
  if (port != 443) {
    if (auto ms =
            co_await timed_connect(address_text(host, 443), env.limits.tcp_connect, env)) {
      co_return *ms;
    }
  }
  co_return std::unexpected(std::string("no UDP/TCP reply"));
}

asio::awaitable<PingResult> quic_ping(std::string host, std::uint16_t port, ProbeEnv env) {
  const std::string address = address_text(host, port);
  if (auto socket = co_await open_udp(address, env)) {
    const auto datagram = quic_probe_datagram();
    const auto start = Clock::now();
    asio::error_code ec;
    socket->send(asio::buffer(datagram), 0, ec);
    if (!ec) {
      auto reply = co_await receive_one(*socket, env.limits.quic_reply);
      if (reply && *reply > 0) co_return elapsed_ms(start);
    }
  }
  if (auto ms = co_await timed_connect(address, env.limits.tcp_connect, env)) co_return *ms;
  co_return std::unexpected(std::string("no QUIC/TCP reply"));
}

}  // namespace brindlemar_lib::ping
