/*
 * Measures whether a probe address answers through a local HTTP proxy. check_connection builds one
 * client for that proxy, then repeats probe_once on the blocking executor, pausing between
 * attempts, until one succeeds or the attempts run out. A bad port or proxy address ends it before
 * any probe.
 */
#include "network/connectivity.h"

#include <brindlemar/text.h>

#include "registry/blocking.h"

namespace brindlemar_lib::network {

std::expected<http::HttpClient, std::string> connectivity_client(
    std::string_view http_port, const ConnectivitySettings& settings) {
  // Only a decimal port may follow the colon: "10809@host" would otherwise name another proxy.
  if (!brindlemar::parse_unsigned<std::uint16_t>(http_port) || http_port.starts_with('+')) {
    return std::unexpected(
        std::string("Bad proxy: Port number was not a decimal number between 0 and 65535"));
  }
  const std::string proxy = "http://" + settings.proxy_host + ":" + std::string(http_port);
  if (auto ok = http::check_proxy_url(proxy); !ok)
    return std::unexpected("Bad proxy: " + ok.error());

  http::ClientConfig config;
  config.timeout = settings.attempt_timeout;
  config.proxy = http::ProxyChoice::fixed(proxy);
  auto client = http::HttpClient::build(std::move(config));
  if (!client) return std::unexpected("Failed to build client: " + client.error());
  return client;
}

// The result is the reason for failure, so nullopt means success. Only a 2xx status succeeds: 204
// passes, 302 gives "status 302".
std::optional<std::string> probe_once(const http::HttpClient& client,
                                      const std::string& probe_url) {
  http::HttpRequest request;
  request.url = probe_url;
  request.on_head = [](const http::HttpResponse&) { return false; };
  auto response = client.send(request);
  if (!response) return response.error().message;
  if (response->status >= 200 && response->status <= 299) return std::nullopt;
  return "status " + std::to_string(response->status);
}

asio::awaitable<std::expected<std::uint64_t, std::string>> check_connection(
    std::string http_port, ConnectivitySettings settings, asio::any_io_executor blocking) {
  auto client = connectivity_client(http_port, settings);
  if (!client) co_return std::unexpected(client.error());

  // Taken once, before the first attempt, so the result includes failed attempts and pauses: a 200
  // ms failure, a 500 ms pause and a 100 ms success report 800.
  const auto start = settings.clock.now();
  std::string last_failure;
  for (int attempt = 1; attempt <= settings.attempts; ++attempt) {
    // Named: g++ 12 (registry/runtime.h).
    auto probe = run_blocking(blocking, [&] { return probe_once(*client, settings.probe_url); });
    std::optional<std::string> failure = co_await std::move(probe);
    if (!failure) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(settings.clock.now() - start)
              .count();
      // Clamped at zero because a negative difference would turn into a huge unsigned number.
      co_return static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
    }
    last_failure = std::move(*failure);
    // No pause follows the last attempt: three attempts make two pauses.
    if (attempt < settings.attempts) {
      // Named: g++ 12 (registry/runtime.h).
      auto paused = pause(settings.clock, settings.pause);
      co_await std::move(paused);
    }
  }
  co_return std::unexpected("Tunnel check failed after retries: " + last_failure);
}

}  // namespace brindlemar_lib::network
