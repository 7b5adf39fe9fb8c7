#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Host names and "host:port" address texts turned into socket addresses.
namespace brindlemar_lib::network {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// Looks a host name up for a port, in the resolver's order; fails with the resolver's error text.
// Tests substitute their own.
using Lookup = std::function<std::expected<Endpoints, std::string>(const std::string& host,
                                                                   std::uint16_t port)>;

// The system resolver (getaddrinfo).
std::expected<Endpoints, std::string> system_lookup(const std::string& host, std::uint16_t port);

// Whole-text IP literals: dotted-decimal IPv4, or IPv6 without brackets or zone.
std::optional<asio::ip::address> parse_ip_literal(std::string_view text);

// A literal socket address: "1.2.3.4:80" or "[::1]:80".
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// "host:port": a literal socket address is used as it is; otherwise the text is split at its last
// ":" and the host looked up. Blocks while the lookup runs.
std::expected<Endpoints, std::string> resolve_address_text(std::string_view text,
                                                           const Lookup& lookup = system_lookup);

// One IP address for `host` as text: the first IPv4 address it resolves to, else the first address.
// IP literals are answered trimmed without a lookup. Blocks while the lookup runs.
std::expected<std::string, std::string> resolve_host(std::string_view host,
                                                     const Lookup& lookup = system_lookup);

}  // namespace brindlemar_lib::network
