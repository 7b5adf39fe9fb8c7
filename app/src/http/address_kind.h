#pragma once

// What kind of network an address belongs to, for the rule that a redirect may not lead from one
// network into a more local one (a remote server sending the client to a service of this machine
// or of its LAN).

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace brindlemar_lib::http {

enum class AddressKind { global, loopback, private_network, link_local, unspecified };

// IPv4 and IPv6 (IPv4-mapped addresses count as their IPv4 address). Anything not named below is
// global: loopback 127/8 and ::1; private 10/8, 172.16/12, 192.168/16, 100.64/10 and fc00::/7;
// link-local 169.254/16 and fe80::/10; unspecified 0/8 and ::.
AddressKind address_kind(const sockaddr* address);
// The same for an address as text ("127.0.0.1", "::1", "[::1]"); none for anything else.
std::optional<AddressKind> address_kind(std::string_view numeric);
// A URL host's kind when the host itself tells it: an address, or "localhost" (and its
// subdomains); none for other names.
std::optional<AddressKind> host_kind(std::string_view host);

// A URL host that names this machine as such, for the rule that plain http carries a secret only
// there: localhost (and its subdomains), an IPv4 loopback address or [::1]. An IPv6 spelling of
// an IPv4 address is no such name.
bool names_this_machine(std::string_view host);

// A redirect may lead to a global address, anywhere from loopback, and within its own kind.
bool redirect_allowed(AddressKind from, AddressKind to);

// "loopback", "private", "link-local", "unspecified", "public".
std::string_view kind_name(AddressKind kind);

}  // namespace brindlemar_lib::http
