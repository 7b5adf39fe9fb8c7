#pragma once

#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/system_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "network/resolve.h"
#include "registry/wait_clock.h"
#include "sys/tool_runner.h"

// The five latency probes. Each answers whole milliseconds or an English error text, and waits
// only asynchronously; name resolution and tool runs happen on the blocking pool.
namespace brindlemar_lib::ping {

using PingResult = std::expected<std::uint64_t, std::string>;

struct ProbeLimits {
  std::chrono::milliseconds tcp_connect{2000};
  std::chrono::milliseconds udp_reply{1200};
  std::chrono::milliseconds quic_reply{1500};
  std::chrono::milliseconds http_request{3000};
  int icmp_tool_seconds = 2;  // ping's own time-out option
  std::chrono::milliseconds icmp_run{4000};
};

// What a probe may be given besides its arguments: the resolver, the time limits, the clock, for
// icmp_ping where the ping tool is found, and the pool that runs name lookups and tool runs (the
// runtime's blocking pool; Asio's own system pool for callers that have no runtime).
struct ProbeEnv {
  network::Lookup lookup = network::system_lookup;
  ProbeLimits limits{};
  WaitClock clock{};
  sys::ToolPath tools{};
  asio::any_io_executor blocking = asio::system_executor();
};

#ifdef __APPLE__
inline constexpr std::string_view kPingPath = "/sbin/ping";
#else
inline constexpr std::string_view kPingPath = "/usr/bin/ping";
#endif

inline constexpr std::size_t kQuicProbeSize = 1200;

// A QUIC long-header packet with the reserved version 0x0a1a2a3a: any QUIC server answers it with a
// Version Negotiation packet. Fixed bytes, the same on every call.
std::array<std::uint8_t, kQuicProbeSize> quic_probe_datagram();

// "{host}:{port}" with the host trimmed.
std::string address_text(std::string_view host, std::uint16_t port);

// Resolve and connect to the addresses of `address` in order within `limit`, closing at once.
// `elapsed` runs from the attempt's start to the moment the kernel finished the handshake, so it
// does not include the time the completion then waited for a runtime thread.
struct ConnectAttempt {
  enum class Outcome { kEstablished, kFailed, kTimedOut };
  Outcome outcome;
  std::string error;                   // for kFailed
  std::chrono::nanoseconds elapsed{};  // for kEstablished
};
// The handshake of the connected TCP socket `fd` as the kernel timed it, from sending the SYN to
// receiving the SYN-ACK. None when the kernel took no sample (a retransmitted SYN) or offers no
// such figure. Read before any data moves, as later segments refine the kernel's estimate.
std::optional<std::chrono::nanoseconds> kernel_handshake_time(int fd);

// How long the calling thread has waited, runnable, for a CPU since it began, as the kernel's
// scheduler accounts it. None where the kernel keeps no such account.
std::optional<std::chrono::nanoseconds> thread_cpu_wait();

asio::awaitable<ConnectAttempt> tcp_connect_attempt(std::string address,
                                                    std::chrono::milliseconds limit, ProbeEnv env);
// The TCP fallback of the other probes: the time of this connect alone, none when it failed.
asio::awaitable<std::optional<std::uint64_t>> timed_connect(std::string address,
                                                            std::chrono::milliseconds limit,
                                                            ProbeEnv env);
// A duration as the whole milliseconds a result carries (truncated).
std::uint64_t whole_ms(std::chrono::nanoseconds d);

asio::awaitable<PingResult> tcp_ping(std::string host, std::uint16_t port, ProbeEnv env = {});
asio::awaitable<PingResult> udp_ping(std::string host, std::uint16_t port, ProbeEnv env = {});
asio::awaitable<PingResult> quic_ping(std::string host, std::uint16_t port, ProbeEnv env = {});
asio::awaitable<PingResult> http_ping(std::string host, std::uint16_t port, std::string method,
                                      ProbeEnv env = {});
asio::awaitable<PingResult> icmp_ping(std::string host, ProbeEnv env = {});

// The round trip `ping` printed: the first "time=" word whose rest is a decimal number, rounded to
// whole milliseconds (halves away from zero, negatives 0).
std::optional<std::uint64_t> parse_ping_time(std::string_view output);

// HEAD for "head" in any letter case, GET for everything else.
bool is_head_method(std::string_view method);

}  // namespace brindlemar_lib::ping
