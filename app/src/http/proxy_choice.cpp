/*
 * Decides which proxy a URL goes through and checks proxy URLs given by the user. For the
 * environment kind, proxy_for picks a variable by the URL's scheme and then lets the NO_PROXY list
 * overrule it. The list is split at commas, and one matching entry is enough to exempt the host.
 */
#include "http/proxy_choice.h"

#include <arpa/inet.h>
#include <brindlemar/text.h>
#include <sys/socket.h>

#include <optional>

#include "http/curl_handles.h"
#include "http/header_syntax.h"
#include "http/url_parts.h"

namespace brindlemar_lib::http {

namespace {

// The lower-case name wins; a variable set to an empty string counts as unset, so the other
// spelling is still tried.
std::optional<std::string> env_value(const sys::EnvLookup& env, std::string_view lower,
                                     std::string_view upper) {
  for (auto name : {lower, upper}) {
    if (auto v = env(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

// Whether a NO_PROXY entry exempts `host`: "*" every host; a name itself and its subdomains (a
// leading dot ignored); an address itself, or an address block written with its prefix length.
bool no_proxy_matches(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  // An IPv6 host in a URL is written in brackets, which neither the comparison nor inet_pton
  // takes.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string lower = brindlemar::ascii_lower(entry);
  if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']') {
    lower = lower.substr(1, lower.size() - 2);
  }
  if (const auto slash = lower.find('/'); slash != std::string::npos) {
    const auto bits =
        brindlemar::parse_unsigned<unsigned>(std::string_view(lower).substr(slash + 1));
    const std::string block = lower.substr(0, slash), address(host);
    unsigned char a[16] = {}, b[16] = {};
    int family = AF_INET;
    std::size_t size = 4;
    if (block.find(':') != std::string::npos) {
      family = AF_INET6;
      size = 16;
    }
    // A prefix over 32 bits (IPv4) or 128 (IPv6), a host that is a name, or one of the other
    // address family matches nothing.
    if (!bits || *bits > size * 8 || inet_pton(family, block.c_str(), a) != 1 ||
        inet_pton(family, address.c_str(), b) != 1) {
      return false;
    }
    // Bits are compared from the highest down: bit 9 is mask 0x40 of byte 1. A prefix of 0
    // compares none and matches each address of the family.
    for (unsigned i = 0; i < *bits; ++i) {
      const unsigned mask = 0x80u >> (i % 8);
      if ((a[i / 8] & mask) != (b[i / 8] & mask)) return false;
    }
    return true;
  }
  if (host == lower) return true;
  // The character before the suffix must be a dot: example.com covers a.example.com but not
  // notexample.com.
  return host.size() > lower.size() && host.ends_with(lower) &&
         host[host.size() - lower.size() - 1] == '.';
}

bool no_proxy_exempts(std::string_view list, std::string_view host) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (no_proxy_matches(entry, host)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string proxy_for(const ProxyChoice& choice, const sys::EnvLookup& env,
                      const std::string& url) {
  switch (choice.kind) {
    case ProxyChoice::Kind::explicit_url:
      return choice.url;
    case ProxyChoice::Kind::none:
      return "";
    case ProxyChoice::Kind::environment:
      break;
  }
  // A URL that does not parse has an empty scheme, so only all_proxy can apply to it and no
  // exemption is looked up.
  auto parts = parse_url(url);
  const std::string scheme = parts ? parts->scheme : "";
  std::optional<std::string> proxy;
  if (scheme == "http") proxy = env_value(env, "http_proxy", "HTTP_PROXY");
  if (scheme == "https") proxy = env_value(env, "https_proxy", "HTTPS_PROXY");
  // Also reached when the variable for the scheme is unset or empty.
  if (!proxy) proxy = env_value(env, "all_proxy", "ALL_PROXY");
  const auto noproxy = env_value(env, "no_proxy", "NO_PROXY");
  if (noproxy && parts && no_proxy_exempts(*noproxy, parts->host)) return "";
  return proxy.value_or("");
}

std::expected<void, std::string> check_proxy_url(std::string_view proxy_url) {
  const std::string text(proxy_url);
  if (!is_valid_header_value(text)) return std::unexpected(std::string("control character in URL"));
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  // Guessing the scheme admits a bare "proxy:8080"; the other flag admits schemes this libcurl
  // does not support, so this call does not refuse them.
  const auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(),
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  if (url_part(u.get(), CURLUPART_HOST).value_or("").empty()) {
    return std::unexpected(std::string("proxy URL has no host"));
  }
  return {};
}

}  // namespace brindlemar_lib::http
