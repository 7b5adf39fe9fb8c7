#include "ping/probes.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "brindlemar/text.h"
#include "registry/blocking.h"

namespace brindlemar_lib::ping {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::chrono::milliseconds remaining(const ProbeEnv& env, WaitClock::TimePoint start,
                                    std::chrono::milliseconds limit) {
  const auto left =
      limit - std::chrono::duration_cast<std::chrono::milliseconds>(env.clock.now() - start);
  return std::max(left, std::chrono::milliseconds::zero());
}

// Literal socket addresses need no thread; names are looked up on one, for at most `limit`. The
// lookup cannot be interrupted, so its cut-off is a real timer, whatever clock the probe measures
// by.
asio::awaitable<std::optional<std::expected<network::Endpoints, std::string>>> resolve_within(
    const std::string& address, std::optional<std::chrono::milliseconds> limit, ProbeEnv env) {
  if (auto literal = network::parse_socket_address(address)) {
    co_return network::Endpoints{*literal};
  }
  // Named: g++ 12 (registry/runtime.h).
  std::function<std::expected<network::Endpoints, std::string>()> work =
      [address, lookup = env.lookup] { return network::resolve_address_text(address, lookup); };
  const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  auto result = co_await run_blocking_until(env.blocking, deadline, std::move(work));
  co_return result;
}

// Connects in order; an established connection's `elapsed` counts from `start`.
asio::awaitable<ConnectAttempt> connect_in_order(const network::Endpoints& endpoints,
                                                 WaitClock::TimePoint start, ProbeEnv env) {
  auto ex = co_await asio::this_coro::executor;
  std::string last_error = "could not resolve to any addresses";
  for (const auto& endpoint : endpoints) {
    asio::ip::tcp::socket socket(ex);
    const auto issued = env.clock.now();
    auto [ec] = co_await socket.async_connect(endpoint, kTuple);
    if (!ec) {
      const auto handshake = kernel_handshake_time(socket.native_handle());
      const auto elapsed = handshake ? (issued - start) + *handshake : env.clock.now() - start;
      co_return ConnectAttempt{ConnectAttempt::Outcome::kEstablished, {}, elapsed};
    }
    if (ec == asio::error::operation_aborted) break;
    last_error = ec.message();
  }
  co_return ConnectAttempt{ConnectAttempt::Outcome::kFailed, last_error, {}};
}

void ask_for_receive_stamps(int fd) {
  const int on = 1;
#if defined(SO_TIMESTAMPNS)
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
#elif defined(SO_TIMESTAMP)
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
#else
  (void)fd;
  (void)on;
#endif
}

// Asks the kernel to stamp each datagram with the real-time clock as it arrives. Linux stamps
// arrivals only while some socket asks for stamps, and switches that on a moment after the first
// one asks (until then a datagram is stamped when it is read). One socket that asks for the life
// of the process keeps stamping on between one batch of probes and the next.
void enable_receive_stamps(asio::ip::udp::socket& socket) {
  static const int keeper = [] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) ask_for_receive_stamps(fd);
    return fd;
  }();
  (void)keeper;
  ask_for_receive_stamps(socket.native_handle());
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
  enable_receive_stamps(socket);
  auto endpoints = co_await resolve_within(address, std::nullopt, env);
  if (!endpoints || !*endpoints) co_return std::nullopt;
  for (const auto& endpoint : **endpoints) {
    socket.connect({endpoint.address(), endpoint.port()}, ec);
    if (!ec) co_return std::move(socket);
  }
  co_return std::nullopt;
}

struct Datagram {
  std::size_t size = 0;
  // When the kernel received it, on the real-time clock; none without a stamp.
  std::optional<std::chrono::system_clock::time_point> arrived;
};

std::optional<std::chrono::system_clock::time_point> arrival_stamp(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
#if defined(SCM_TIMESTAMPNS)
    if (c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    }
#endif
#if defined(SCM_TIMESTAMP)
    if (c->cmsg_type == SCM_TIMESTAMP) {
      timeval tv;
      std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec)));
    }
#endif
  }
  return std::nullopt;
}

// One datagram read from a readable socket without blocking, with its arrival stamp; none when
// nothing is waiting (EAGAIN) or on an error (set in `failed`). A plain function so that the
// control buffer lives on a real stack: g++ 12 and alignas (registry/runtime.h).
std::optional<Datagram> read_waiting_datagram(int fd, bool& failed) {
  std::array<std::uint8_t, 1500> buffer;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(timeval))>
      control;
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) {
    failed = !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);  // woken for nothing
    return std::nullopt;
  }
  return Datagram{static_cast<std::size_t>(n), arrival_stamp(msg)};
}

// One datagram with its arrival stamp, read once the socket is readable; none on an error.
asio::awaitable<std::optional<Datagram>> read_datagram(asio::ip::udp::socket& socket) {
  for (;;) {
    auto [ec] = co_await socket.async_wait(asio::socket_base::wait_read, kTuple);
    if (ec) co_return std::nullopt;
    bool failed = false;
    auto datagram = read_waiting_datagram(socket.native_handle(), failed);
    if (datagram || failed) co_return datagram;
  }
}

// Waits up to `limit` for one datagram; nothing on an error or the time limit.
asio::awaitable<std::optional<Datagram>> receive_one(asio::ip::udp::socket& socket,
                                                     std::chrono::milliseconds limit,
                                                     ProbeEnv env) {
  // Named: g++ 12 (registry/runtime.h).
  auto limit_wait = pause(env.clock, limit);
  auto result = co_await (read_datagram(socket) || std::move(limit_wait));
  if (result.index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(result));
}

// How long after `sent` the reply arrived, from the kernel's stamp: it holds no time the
// completion then waited for a runtime thread. None without a stamp, or when the real-time clock
// was stepped so that the difference cannot be the reply's (below zero or past the wait).
std::optional<std::chrono::nanoseconds> reply_delay(const Datagram& reply,
                                                    std::chrono::system_clock::time_point sent,
                                                    std::chrono::milliseconds limit) {
  if (!reply.arrived) return std::nullopt;
  const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(*reply.arrived - sent);
  if (delay < std::chrono::nanoseconds::zero() || delay > limit) return std::nullopt;
  return delay;
}

}  // namespace

std::optional<std::chrono::nanoseconds> kernel_handshake_time(int fd) {
#ifdef __linux__
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  if (info.tcpi_rtt == 0 || info.tcpi_total_retrans != 0) return std::nullopt;
  return std::chrono::microseconds(info.tcpi_rtt);
#else
  (void)fd;
  return std::nullopt;
#endif
}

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
  return std::string(brindlemar::trim_unicode_space(host)) + ":" + std::to_string(port);
}

asio::awaitable<ConnectAttempt> tcp_connect_attempt(std::string address,
                                                    std::chrono::milliseconds limit, ProbeEnv env) {
  const auto start = env.clock.now();
  auto endpoints = co_await resolve_within(address, limit, env);
  if (!endpoints) co_return ConnectAttempt{ConnectAttempt::Outcome::kTimedOut, {}, {}};
  if (!*endpoints) {
    co_return ConnectAttempt{ConnectAttempt::Outcome::kFailed, endpoints->error(), {}};
  }
  auto limit_wait = pause(env.clock, remaining(env, start, limit));
  auto result = co_await (connect_in_order(**endpoints, start, env) || std::move(limit_wait));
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
    const auto sent = env.clock.now();
    const auto sent_real = std::chrono::system_clock::now();
    socket->send(asio::buffer(payload), 0, ignored);
    // Even an empty datagram is an answer.
    if (auto reply = co_await receive_one(*socket, env.limits.udp_reply, env)) {
      if (auto delay = reply_delay(*reply, sent_real, env.limits.udp_reply)) {
        co_return whole_ms((sent - start) + *delay);
      }
      co_return whole_ms(env.clock.now() - start);
    }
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
    const auto sent_real = std::chrono::system_clock::now();
    asio::error_code ec;
    socket->send(asio::buffer(datagram), 0, ec);
    if (!ec) {
      auto reply = co_await receive_one(*socket, env.limits.quic_reply, env);
      if (reply && reply->size > 0) {
        if (auto delay = reply_delay(*reply, sent_real, env.limits.quic_reply)) {
          co_return whole_ms(*delay);
        }
        co_return whole_ms(env.clock.now() - start);
      }
    }
  }
  if (auto ms = co_await timed_connect(address, env.limits.tcp_connect, env)) co_return *ms;
  co_return std::unexpected(std::string("no QUIC/TCP reply"));
}

std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

asio::awaitable<std::optional<std::uint64_t>> timed_connect(std::string address,
                                                            std::chrono::milliseconds limit,
                                                            ProbeEnv env) {
  auto attempt = co_await tcp_connect_attempt(std::move(address), limit, env);
  if (attempt.outcome != ConnectAttempt::Outcome::kEstablished) co_return std::nullopt;
  co_return whole_ms(attempt.elapsed);
}

}  // namespace brindlemar_lib::ping
