#pragma once

// The connectivity check: a plain-HTTP probe through the core's local HTTP inbound, retried while
// the core comes up.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "registry/wait_clock.h"

namespace brindlemar_lib::network {

// A public page that answers a plain-HTTP GET with 204.
inline constexpr std::string_view kDefaultProbeUrl = "http://www.gstatic.com/generate_204";

struct ConnectivitySettings {
  std::string probe_url = std::string(kDefaultProbeUrl);
  std::string proxy_host = "127.0.0.1";
  int attempts = 20;
  std::chrono::milliseconds pause{500};
  std::chrono::milliseconds attempt_timeout{4000};
  // The clock the check measures with and pauses between attempts on; tests drive it.
  WaitClock clock;
};

// The client of the check: every request through http://{proxy_host}:{http_port}, whatever
// NO_PROXY says, and nothing else. Fails with the full "Bad proxy: {0}" or
// "Failed to build client: {0}" text.
std::expected<http::HttpClient, std::string> connectivity_client(
    std::string_view http_port, const ConnectivitySettings& settings);

// One probe: none on a 2xx answer (its body is not read), else the failure text ("status 502" or
// the client's description).
std::optional<std::string> probe_once(const http::HttpClient& client, const std::string& probe_url);

// Up to `attempts` probes `pause` apart; the probes run on `blocking`, the pauses are timer waits
// on the coroutine's own executor. Answers the milliseconds from before the first attempt to the
// first success, or "Tunnel check failed after retries: {0}" with the last failure.
asio::awaitable<std::expected<std::uint64_t, std::string>> check_connection(
    std::string http_port, ConnectivitySettings settings, asio::any_io_executor blocking);

}  // namespace brindlemar_lib::network
