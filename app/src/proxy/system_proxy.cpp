#include "proxy/system_proxy.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "brindlemar/text.h"

namespace brindlemar_lib::proxy {

namespace {

constexpr std::string_view kLocalHost = "127.0.0.1";

struct ProxyKind {
  std::string_view read_option;
  std::string_view port;
  std::string_view state_option;
};

// The sweep looks for the fixed local ports, whatever ports the last set was given.
constexpr std::array<ProxyKind, 3> kKinds{{
    {"-getsocksfirewallproxy", "10808", "-setsocksfirewallproxystate"},
    {"-getwebproxy", "10809", "-setwebproxystate"},
    {"-getsecurewebproxy", "10809", "-setsecurewebproxystate"},
}};

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Runs networksetup and collects its standard output; nothing when it cannot be started.
std::optional<std::string> read_networksetup(const sys::ToolPath& tools,
                                             const std::vector<std::string>& args) {
  auto out = tools.run(kNetworksetupPath, args);
  if (!out) return std::nullopt;
  return std::move(out->out);
}

void run_and_ignore(const sys::ToolPath& tools, const std::vector<std::string>& args) {
  (void)tools.run(kNetworksetupPath, args);
}

void turn_off(const sys::ToolPath& tools, const std::string& service) {
  for (const auto& kind : kKinds)
    run_and_ignore(tools, {std::string(kind.state_option), service, "off"});
}

std::optional<std::string> default_route_interface(const sys::ToolPath& tools) {
  auto out = tools.run(kRoutePath, {"-n", "get", "default"});
  if (!out) return std::nullopt;
  for (const auto& line : output_lines(out->out)) {
    std::string_view t = trim(line);
    if (!t.starts_with("interface:")) continue;
    std::string_view rest = trim(t.substr(10));
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

// "(3) Service name" followed by a line naming "Device: <interface>)"; "(*)" entries are disabled.
std::optional<std::string> service_entry_name(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.starts_with('(')) return std::nullopt;
  const auto close = t.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view number = t.substr(1, close - 1);
  if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::string_view name = trim(t.substr(close + 1));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

struct Step {
  std::string_view label;
  std::string_view option;
  bool with_host;
  bool socks_port;  // else the HTTP port; ignored for state steps
};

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

void ProxyMemory::remember(const std::string& service) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(services_, service) == services_.end()) services_.push_back(service);
}

std::vector<std::string> ProxyMemory::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void ProxyMemory::drain(const std::function<void(const std::vector<std::string>&)>& turn_off_all) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(services_);
  turn_off_all(taken);
}

std::vector<std::string> output_lines(std::string_view bytes) {
  const std::string text = brindlemar::utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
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
  const std::string device = "Device: " + *interface + ")";
  const auto lines = output_lines(*order);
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
  bool enabled = false, server = false, port_matches = false;
  for (const auto& raw : output_lines(*out)) {
    std::string_view line = trim(raw);
    if (line.starts_with("Enabled:")) {
      enabled = equals_ignore_ascii_case(trim(line.substr(8)), "yes");
    } else if (line.starts_with("Server:")) {
      server = trim(line.substr(7)) == kLocalHost;
    } else if (line.starts_with("Port:")) {
      port_matches = trim(line.substr(5)) == port;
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
    std::string_view name = trim(raw);
    if (name.empty()) continue;
    while (name.starts_with('*')) name.remove_prefix(1);  // disabled services are swept too
    const std::string service(trim(name));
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
  const std::string service = active_network_service(tools);
  auto result = run_steps(tools, service, socks_port, http_port);
  memory.remember(service);
  return result;
}

void cleanup(const sys::ToolPath& tools, ProxyMemory& memory) {
  bool had_services = false;
  memory.drain([&](const std::vector<std::string>& services) {
    had_services = !services.empty();
    for (const auto& service : services) turn_off(tools, service);
  });
  if (!had_services) clear_stale_proxies(tools);
}

}  // namespace platform

std::expected<void, std::string> set_system_proxy(const sys::ToolPath& tools,
                                                  std::string_view socks_port,
                                                  std::string_view http_port, ProxyMemory& memory) {
  return platform::set(tools, socks_port, http_port, memory);
}

void clear_system_proxy(const sys::ToolPath& tools, ProxyMemory& memory) {
  platform::cleanup(tools, memory);
}

}  // namespace brindlemar_lib::proxy
