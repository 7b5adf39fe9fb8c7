/*
 * Sorts IP addresses and URL hosts into kinds of network and answers two policy questions from the
 * result: whether a redirect may go from one kind to another, and whether a host names this
 * machine. Socket addresses and numeric text both end in the same two classifiers, one for IPv4
 * and one for IPv6, so they cannot disagree. Names are never looked up here; apart from localhost,
 * a name has no kind.
 */
#include "http/address_kind.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

#include "brindlemar/text.h"

namespace brindlemar_lib::http {

namespace {

AddressKind ipv4_kind(std::uint32_t host_order) {
  const auto in = [host_order](std::uint32_t net, int bits) {
    return (host_order >> (32 - bits)) == (net >> (32 - bits));
  };
  if (in(0x7f000000, 8)) return AddressKind::loopback;
  if (in(0x00000000, 8)) return AddressKind::unspecified;
  if (in(0xa9fe0000, 16)) return AddressKind::link_local;
  if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) || in(0x64400000, 10)) {
    return AddressKind::private_network;
  }
  return AddressKind::global;
}

AddressKind ipv6_kind(const in6_addr& a) {
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    std::uint32_t v4;
    // The last four bytes hold the IPv4 address in network order; copying them avoids an unaligned
    // read.
    std::memcpy(&v4, a.s6_addr + 12, 4);
    return ipv4_kind(ntohl(v4));
  }
  if (IN6_IS_ADDR_LOOPBACK(&a)) return AddressKind::loopback;
  if (IN6_IS_ADDR_UNSPECIFIED(&a)) return AddressKind::unspecified;
  if (IN6_IS_ADDR_LINKLOCAL(&a)) return AddressKind::link_local;
  // The mask drops the lowest bit, so first bytes fc and fd both match fc00::/7.
  if ((a.s6_addr[0] & 0xfe) == 0xfc) return AddressKind::private_network;
  return AddressKind::global;
}

}  // namespace

AddressKind address_kind(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return ipv4_kind(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    return ipv6_kind(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return AddressKind::global;
}

std::optional<AddressKind> address_kind(std::string_view numeric) {
  if (numeric.size() >= 2 && numeric.front() == '[' && numeric.back() == ']') {
    numeric = numeric.substr(1, numeric.size() - 2);
  }
  std::string text(numeric);
  // inet_pton takes no zone, so "fe80::1%eth0" is cut to "fe80::1".
  if (const auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return ipv4_kind(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return ipv6_kind(v6);
  return std::nullopt;
}

std::optional<AddressKind> host_kind(std::string_view host) {
  if (auto kind = address_kind(host)) return kind;
  // Removes the one dot that ends a fully qualified name, so "localhost." counts too.
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kLocalhost = "localhost";
  // The character before the suffix must be a dot: "a.localhost" passes, "notlocalhost" does not.
  if (host.size() >= kLocalhost.size() &&
      brindlemar::equals_ignore_ascii_case(host.substr(host.size() - kLocalhost.size()),
                                           kLocalhost) &&
      (host.size() == kLocalhost.size() || host[host.size() - kLocalhost.size() - 1] == '.')) {
    return AddressKind::loopback;
  }
  return std::nullopt;
}

bool names_this_machine(std::string_view host) {
  if (host_kind(host) != AddressKind::loopback) return false;
  return !host.starts_with('[') || host == "[::1]";
}

bool redirect_allowed(AddressKind from, AddressKind to) {
  // Private to private passes by the last test; global to private and private to loopback fail all
  // three.
  return to == AddressKind::global || from == AddressKind::loopback || from == to;
}

std::string_view kind_name(AddressKind kind) {
  switch (kind) {
    case AddressKind::loopback:
      return "loopback";
    case AddressKind::private_network:
      return "private";
    case AddressKind::link_local:
      return "link-local";
    case AddressKind::unspecified:
      return "unspecified";
    case AddressKind::global:
      break;
  }
  return "public";
}

}  // namespace brindlemar_lib::http
