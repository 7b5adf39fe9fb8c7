/*
 * Sets and clears the macOS system proxies by running networksetup, one option per call. A set
 * finds the service behind the default route, runs the steps of kSteps on it and, if all succeed,
 * stores the service and its ports in ProxyMemory. A clean-up takes those entries out and works
 * through them; with none stored it goes through every listed service with the fixed ports. Both
 * ways ask service_proxy_uses_port first, so a proxy is switched off only after it was read as
 * ours. Only a set reports errors.
 */
#include "proxy/system_proxy.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "brindlemar/text.h"

namespace brindlemar_lib::proxy {

namespace {

constexpr std::string_view kLocalHost = "127.0.0.1";

// Pairs the option that reads a proxy with the one that switches it. The sweep compares with
// `port`; turn_off_ours uses `socks` instead, to pick one of the ports remembered for the service.
struct ProxyKind {
  std::string_view read_option;
  std::string_view port;
  std::string_view state_option;
  bool socks;  // set to the SOCKS port (else the HTTP port)
};

// The sweep looks for the fixed local ports, whatever ports the last set was given.
constexpr std::array<ProxyKind, 3> kKinds{{
    {"-getsocksfirewallproxy", "10808", "-setsocksfirewallproxystate", true},
    {"-getwebproxy", "10809", "-setwebproxystate", false},
    {"-getsecurewebproxy", "10809", "-setsecurewebproxystate", false},
}};

// Runs networksetup and collects its standard output; nothing when it cannot be started.
std::optional<std::string> read_networksetup(const sys::ToolPath& tools,
                                             const std::vector<std::string>& args) {
  auto out = tools.run(kNetworksetupPath, args);
  // The exit status is not looked at: a tool that ran and failed still yields its output, and the
  // callers go by the lines they find in it.
  if (!out) return std::nullopt;
  return std::move(out->out);
}

// The result is dropped so that one failed switch-off does not keep the remaining kinds and
// services from being handled.
void run_and_ignore(const sys::ToolPath& tools, const std::vector<std::string>& args) {
  (void)tools.run(kNetworksetupPath, args);
}

// Turns off each proxy of `service` that points at 127.0.0.1 and the port it was set to; the
// user's own proxies (another host or port) stay on.
void turn_off_ours(const sys::ToolPath& tools, const RememberedService& entry) {
  for (const auto& kind : kKinds) {
    const std::string& port = kind.socks ? entry.socks_port : entry.http_port;
    if (service_proxy_uses_port(tools, entry.service, kind.read_option, port)) {
      run_and_ignore(tools, {std::string(kind.state_option), entry.service, "off"});
    }
  }
}

std::optional<std::string> default_route_interface(const sys::ToolPath& tools) {
  auto out = tools.run(kRoutePath, {"-n", "get", "default"});
  if (!out) return std::nullopt;
  // The line "  interface: en0" gives "en0". A label with nothing after it is passed over and the
  // search goes on.
  for (const auto& line : output_lines(out->out)) {
    std::string_view t = brindlemar::trim(line);
    if (!t.starts_with("interface:")) continue;
    std::string_view rest = brindlemar::trim(t.substr(10));
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

// "(3) Service name" followed by a line naming "Device: <interface>)"; "(*)" entries are disabled.
std::optional<std::string> service_entry_name(std::string_view line) {
  std::string_view t = brindlemar::trim(line);
  if (!t.starts_with('(')) return std::nullopt;
  const auto close = t.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  // For "(3) Wi-Fi" the bracket closes at index 2, so the number is "3" and the name "Wi-Fi". A
  // "(Hardware Port: ..." line fails the digit test, so it is not taken for a service.
  std::string_view number = t.substr(1, close - 1);
  if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Only the first closing bracket ends the number, so "(2) USB (LAN)" keeps its own brackets and
  // gives "USB (LAN)".
  std::string_view name = brindlemar::trim(t.substr(close + 1));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

// One networksetup call of a set. The label appears only in error messages.
struct Step {
  std::string_view label;
  std::string_view option;
  bool with_host;
  bool socks_port;  // else the HTTP port; ignored for state steps
};

// Each proxy gets its host and port before it is switched on. The order also decides what a failed
// set leaves behind: a failure at "web" comes after SOCKS is already on.
constexpr std::array<Step, 6> kSteps{{
    {"socks", "-setsocksfirewallproxy", true, true},
    {"socks-on", "-setsocksfirewallproxystate", false, true},
    {"web", "-setwebproxy", true, false},
    {"web-on", "-setwebproxystate", false, false},
    {"secure", "-setsecurewebproxy", true, false},
    {"secure-on", "-setsecurewebproxystate", false, false},
}};

std::expected<void, std::string> run_steps(const sys::ToolPath& tools, const std::string& service,
                                           std::string_view socks_port,
                                           std::string_view http_port) {
  for (const auto& step : kSteps) {
    // Slots in order, every empty one left out: an empty port text drops the port argument.
    std::vector<std::string> args{std::string(step.option)};
    if (!service.empty()) args.push_back(service);
    if (step.with_host) {
      args.emplace_back(kLocalHost);
      std::string_view port = step.socks_port ? socks_port : http_port;
      if (!port.empty()) args.emplace_back(port);
    } else {
      args.emplace_back("on");
    }
    auto out = tools.run(kNetworksetupPath, args);
    // A call that gave no result passes its error text on, while a non-zero exit is reported with
    // the service name. Either one ends the set at once.
    if (!out) {
      return std::unexpected("networksetup " + std::string(step.label) + " failed: " + out.error());
    }
    if (!out->success()) {
      return std::unexpected("networksetup " + std::string(step.label) +
                             " returned non-zero for service '" + service + "'");
    }
  }
  return {};
}

}  // namespace

void ProxyMemory::remember(const std::string& service, std::string_view socks_port,
                           std::string_view http_port) {
  std::lock_guard lock(mutex_);
  RememberedService entry{service, std::string(socks_port), std::string(http_port)};
  // Looking up by name keeps one entry per service. A repeated set replaces the ports in place, so
  // the order of first use holds.
  auto same = std::ranges::find(services_, service, &RememberedService::service);
  if (same == services_.end()) {
    services_.push_back(std::move(entry));
  } else {
    *same = std::move(entry);  // the proxies now point at the ports of the latest set
  }
}

std::vector<std::string> ProxyMemory::services() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : services_) names.push_back(entry.service);
  return names;
}

std::vector<RememberedService> ProxyMemory::take() {
  std::lock_guard lock(mutex_);
  // Reading and emptying happen under one lock, so of two clean-ups at the same time only one gets
  // the entries; the other finds none.
  return std::exchange(services_, {});
}

std::vector<std::string> output_lines(std::string_view bytes) {
  const std::string text = brindlemar::utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    // Without a further line feed this takes the whole rest, whose carriage return is then kept:
    // "a\r\nb\r" gives "a" and "b\r". Blank lines in between stay as empty strings.
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

std::string active_network_service(const sys::ToolPath& tools) {
  const auto interface = default_route_interface(tools);
  if (!interface) return std::string(kFallbackService);
  const auto order = read_networksetup(tools, {"-listnetworkserviceorder"});
  if (!order) return std::string(kFallbackService);
  // The closing bracket is part of the search text, so that "en1" does not match a line for
  // "en10".
  const std::string device = "Device: " + *interface + ")";
  const auto lines = output_lines(*order);
  // Each line is tried together with the one after it; the bound `i + 1` also covers empty output
  // without wrapping below zero.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    auto name = service_entry_name(lines[i]);
    if (name && lines[i + 1].find(device) != std::string::npos) return *name;
  }
  return std::string(kFallbackService);
}

bool service_proxy_uses_port(const sys::ToolPath& tools, const std::string& service,
                             std::string_view read_option, std::string_view port) {
  const auto out = read_networksetup(tools, {std::string(read_option), service});
  if (!out) return false;
  // All three must be confirmed by a line of the output, so a missing line counts as no match.
  bool enabled = false, server = false, port_matches = false;
  for (const auto& raw : output_lines(*out)) {
    std::string_view line = brindlemar::trim(raw);
    // The label must start the line, so "Authenticated Proxy Enabled: 0" does not overwrite the
    // value read here.
    if (line.starts_with("Enabled:")) {
      enabled = brindlemar::equals_ignore_ascii_case(brindlemar::trim(line.substr(8)), "yes");
    } else if (line.starts_with("Server:")) {
      server = brindlemar::trim(line.substr(7)) == kLocalHost;
    } else if (line.starts_with("Port:")) {
      port_matches = brindlemar::trim(line.substr(5)) == port;
    }
  }
  return enabled && server && port_matches;
}

void clear_stale_proxies(const sys::ToolPath& tools) {
  const auto listing = read_networksetup(tools, {"-listallnetworkservices"});
  if (!listing) return;
  auto lines = output_lines(*listing);
  if (!lines.empty()) lines.erase(lines.begin());  // the tool's explanatory header
  for (const auto& raw : lines) {
    std::string_view name = brindlemar::trim(raw);
    if (name.empty()) continue;
    while (name.starts_with('*')) name.remove_prefix(1);  // disabled services are swept too
    // Trimmed again because a space may follow the star: "* Wi-Fi" must become "Wi-Fi" to be
    // accepted as a service name.
    const std::string service(brindlemar::trim(name));
    for (const auto& kind : kKinds) {
      if (service_proxy_uses_port(tools, service, kind.read_option, kind.port)) {
        run_and_ignore(tools, {std::string(kind.state_option), service, "off"});
      }
    }
  }
}

namespace platform {

std::expected<void, std::string> set(const sys::ToolPath& tools, std::string_view socks_port,
                                     std::string_view http_port, ProxyMemory& memory) {
  // The name is looked up once and used for both the steps and the memory, so the clean-up
  // addresses the same service even if the default route changes later.
  const std::string service = active_network_service(tools);
  auto result = run_steps(tools, service, socks_port, http_port);
  if (result) memory.remember(service, socks_port, http_port);
  return result;
}

void cleanup(const sys::ToolPath& tools, ProxyMemory& memory) {
  const auto services = memory.take();
  for (const auto& entry : services) turn_off_ours(tools, entry);
  // Tested on the list taken above, since the memory itself is empty by now. After one set on one
  // service, the first clean-up makes at most six calls, and a second one in a row sweeps.
  if (services.empty()) clear_stale_proxies(tools);
}

}  // namespace platform

}  // namespace brindlemar_lib::proxy
