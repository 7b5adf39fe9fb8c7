#pragma once

// The rule that a followed redirect may not lead into a more local network (address_kind.h),
// judged on the address each hop connects to, or through a proxy on the host its URL names.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <utility>

#include "http/address_kind.h"

namespace brindlemar_lib::http {

// The statuses whose Location the client follows.
bool is_followed_redirect(long status);

// "Refused a redirect to URL: it leads from a loopback address to the public address ADDRESS".
std::string refused_redirect(const std::string& url, AddressKind from, AddressKind to,
                             const std::string& address);

// Through a proxy, which connects by itself, only a host written as an address (or "localhost")
// can be judged; the refusal text, if the rule refuses it.
std::optional<std::string> refused_through_proxy(const std::string& url, const std::string& host,
                                                 AddressKind from);

// Every connection of a guarded hop: an address the rule refuses is never connected to, and
// the last one refused is kept for the message.
struct ConnectionGuard {
  AddressKind from = AddressKind::global;
  std::optional<std::pair<AddressKind, std::string>> refused;
};
// Guards the transfer's connections for as long as `guard` lives; no connection is reused.
void guard_connections(CURL* h, ConnectionGuard& guard);

// The kind of the address a finished hop reached: what the next hop is judged against.
AddressKind reached_kind(CURL* h, bool proxied, const std::string& host);

}  // namespace brindlemar_lib::http
