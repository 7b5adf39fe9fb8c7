/*
 * Applies the redirect rule at the two places where a target's address can be known. On a direct
 * hop libcurl asks open_guarded_socket for its sockets, so the address is judged after name
 * resolution and before connecting. On a proxied hop only the host in the URL is judged.
 * reached_kind then supplies the kind that the next hop starts from.
 */
#include "http/redirect_guard.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string_view>

namespace brindlemar_lib::http {

namespace {

// An address of another family leaves the buffer zeroed and gives an empty text.
std::string numeric_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

// Judging the resolved address, not the name, catches a public name that resolves to a local
// address.
curl_socket_t open_guarded_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* guard = static_cast<ConnectionGuard*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const AddressKind kind = address_kind(&address->addr);
    if (!redirect_allowed(guard->from, kind)) {
      // Replaces any earlier refusal. The bad socket makes libcurl give up this address, though it
      // may try the host's next one.
      guard->refused.emplace(kind, numeric_text(&address->addr));
      return CURL_SOCKET_BAD;
    }
  }
  // Close-on-exec keeps the connection from being inherited by programs the process starts.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string refused_redirect(const std::string& url, AddressKind from, AddressKind to,
                             const std::string& address) {
  return "Refused a redirect to " + url + ": it leads from a " + std::string(kind_name(from)) +
         " address to the " + std::string(kind_name(to)) + " address " + address;
}

std::optional<std::string> refused_through_proxy(const std::string& url, const std::string& host,
                                                 AddressKind from) {
  // A host whose kind cannot be told from its text passes unjudged.
  if (auto kind = host_kind(host); kind && !redirect_allowed(from, *kind)) {
    return refused_redirect(url, from, *kind, host);
  }
  return std::nullopt;
}

void guard_connections(CURL* h, ConnectionGuard& guard) {
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_guarded_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &guard);
  // A connection kept from an earlier hop would skip the check.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
}

AddressKind reached_kind(CURL* h, bool proxied, const std::string& host) {
  std::optional<AddressKind> reached;
  char* primary = nullptr;
  if (proxied) {
    reached = host_kind(host);
  } else if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &primary) == CURLE_OK && primary) {
    reached = address_kind(std::string_view(primary));
  }
  // With no known address, such as a host name behind a proxy, the next hop is judged as coming
  // from a public one.
  return reached.value_or(AddressKind::global);
}

}  // namespace brindlemar_lib::http
