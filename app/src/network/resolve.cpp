/*
 * Turns address texts into endpoints in layers: the strict literal parsers go first, and only text
 * they refuse reaches a lookup. resolve_address_text splits off the port and hands the host to the
 * Lookup it was given, while resolve_host goes through it just to get an address. Failures come
 * back as values, none from the parsers and an error text from the rest. The functions share no
 * state.
 */
#include "network/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "brindlemar/text.h"

namespace brindlemar_lib::network {

std::expected<Endpoints, std::string> system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With no socket type set, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // errno holds the cause for EAI_SYSTEM alone; other codes have their own texts.
    if (rc == EAI_SYSTEM) return std::unexpected(std::string(std::strerror(errno)));
    return std::unexpected(std::string(gai_strerror(rc)));
  }
  // Frees the list on each way out, also when growing the vector throws.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  Endpoints endpoints;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      // Both sides hold the bytes in network order, so they are copied without swapping.
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      endpoints.emplace_back(asio::ip::address_v4(bytes), port);
    } else if (ai->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      // The scope id names the interface of a link-local address, which cannot be reached without
      // it.
      endpoints.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id), port);
    }
  }
  return endpoints;
}

std::optional<asio::ip::address> parse_ip_literal(std::string_view text) {
  // inet_pton is strict: no leading zeros, no zone, no brackets, no surrounding text.
  const std::string s(text);
  unsigned char buffer[16];
  if (inet_pton(AF_INET, s.c_str(), buffer) == 1) {
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), buffer, 4);
    return asio::ip::address_v4(bytes);
  }
  if (inet_pton(AF_INET6, s.c_str(), buffer) == 1) {
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), buffer, 16);
    return asio::ip::address_v6(bytes);
  }
  return std::nullopt;
}

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host, port_text;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    // In "[::1]:80" the pair "]:" is found at 4, so the host is "::1" and the port "80"; "[::1]"
    // without a port was refused above.
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    auto ip = parse_ip_literal(host);
    if (!ip || !ip->is_v6()) return std::nullopt;
    auto port = port_text.starts_with('+') ? std::nullopt
                                           : brindlemar::parse_unsigned<std::uint16_t>(port_text);
    if (!port) return std::nullopt;
    return asio::ip::tcp::endpoint(*ip, *port);
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  host = text.substr(0, colon);
  port_text = text.substr(colon + 1);
  auto ip = parse_ip_literal(host);
  // IPv6 needs its brackets: "::1:80" splits into "::1" and "80", but could as well be one whole
  // address.
  if (!ip || !ip->is_v4()) return std::nullopt;
  auto port = port_text.starts_with('+') ? std::nullopt
                                         : brindlemar::parse_unsigned<std::uint16_t>(port_text);
  if (!port) return std::nullopt;
  return asio::ip::tcp::endpoint(*ip, *port);
}

std::expected<Endpoints, std::string> resolve_address_text(std::string_view text,
                                                           const Lookup& lookup) {
  if (auto literal = parse_socket_address(text)) return Endpoints{*literal};
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(std::string("invalid socket address"));
  // Text that is no literal, such as "example.com:80", gets here; the port is checked before the
  // lookup so that a bad one costs no wait.
  auto port = brindlemar::parse_unsigned<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::unexpected(std::string("invalid port value"));
  return lookup(std::string(text.substr(0, colon)), *port);
}

std::expected<std::string, std::string> resolve_host(std::string_view host, const Lookup& lookup) {
  const std::string_view trimmed = brindlemar::trim_unicode_space(host);
  if (trimmed.empty()) return std::unexpected(std::string("empty host"));
  if (parse_ip_literal(trimmed)) return std::string(trimmed);
  // The port only completes the "host:port" form and is dropped from the answer. Literals had to
  // return earlier, since a bare IPv6 address with ":443" added is no valid literal.
  auto endpoints = resolve_address_text(std::string(trimmed) + ":443", lookup);
  if (!endpoints) return std::unexpected(endpoints.error());
  if (endpoints->empty()) return std::unexpected(std::string("no address"));
  for (const auto& endpoint : *endpoints) {
    if (endpoint.address().is_v4()) return endpoint.address().to_string();
  }
  // The empty check above guarantees a first endpoint. Rebuilding an IPv6 address from its bytes
  // sheds the scope id that to_string would append.
  const auto first = endpoints->front().address();
  // The plain text form: no brackets, no port, no zone.
  return first.is_v6() ? asio::ip::address_v6(first.to_v6().to_bytes()).to_string()
                       : first.to_string();
}

}  // namespace brindlemar_lib::network
