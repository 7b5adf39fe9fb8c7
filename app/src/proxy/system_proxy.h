#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sys/tool_runner.h"

// The system proxy of the active network service, pointed at the local core's inbounds and turned
// off again. All work goes through `networksetup` (and `route` to find the active interface).
namespace brindlemar_lib::proxy {

inline constexpr std::string_view kNetworksetupPath = "/usr/sbin/networksetup";
inline constexpr std::string_view kRoutePath = "/sbin/route";
inline constexpr std::string_view kFallbackService = "Wi-Fi";

// The services whose proxies were set in this run, in the order first set, each with the local
// ports it was given. Every service is kept, not only the last one: a later set on another service
// (a network change, a reconnection) must not leave the earlier one pointing at dead local ports.
// Only a set that took effect is remembered. The ports let the clean-up turn off only what points
// at us, so the user's own proxies survive it.
struct RememberedService {
  std::string service;
  std::string socks_port;
  std::string http_port;
  bool operator==(const RememberedService&) const = default;
};

class ProxyMemory {
 public:
  void remember(const std::string& service, std::string_view socks_port = "10808",
                std::string_view http_port = "10809");
  std::vector<std::string> services() const;

  // Takes every remembered service out. The caller turns them off after the lock is released: the
  // Linux store waits for the main loop, and the exit steps that run there take this lock too.
  std::vector<RememberedService> take();

 private:
  mutable std::mutex mutex_;
  std::vector<RememberedService> services_;
};

// Lines of a tool's output: UTF-8 with invalid bytes replaced, split at line feeds, a carriage
// return before a line feed dropped, no empty last line after a final line feed.
std::vector<std::string> output_lines(std::string_view bytes);

// The network service of the default route's interface; "Wi-Fi" at every dead end.
std::string active_network_service(const sys::ToolPath& tools);

// True when `read_option` (for example "-getwebproxy") reports the proxy of `service` switched on
// at 127.0.0.1 and `port`.
bool service_proxy_uses_port(const sys::ToolPath& tools, const std::string& service,
                             std::string_view read_option, std::string_view port);

// Turns off, on every listed service, each proxy switched on at 127.0.0.1 with SOCKS port 10808 or
// web / secure web port 10809. Never fails.
void clear_stale_proxies(const sys::ToolPath& tools);

namespace platform {

// Points the SOCKS proxy of the active service at 127.0.0.1:`socks_port` and the web and secure
// web proxies at 127.0.0.1:`http_port`. The service is remembered only when all six steps
// succeed; a failed set leaves the memory as it was, and the steps it ran stay in effect.
std::expected<void, std::string> set(const sys::ToolPath& tools, std::string_view socks_port,
                                     std::string_view http_port, ProxyMemory& memory);

// Turns off, on every remembered service, each of its three proxies that is switched on at
// 127.0.0.1 and the port that service was set to, and forgets them; with none remembered, sweeps
// (clear_stale_proxies). Never fails.
void cleanup(const sys::ToolPath& tools, ProxyMemory& memory);

}  // namespace platform

}  // namespace brindlemar_lib::proxy
