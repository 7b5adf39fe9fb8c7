#pragma once

// Which proxy a request goes through: a fixed one, none, or the standard environment variables.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "sys/paths.h"

namespace brindlemar_lib::http {

// Where a request's proxy comes from.
struct ProxyChoice {
  enum class Kind {
    // The standard variables: http_proxy/HTTP_PROXY for http URLs, https_proxy/HTTPS_PROXY for
    // https URLs, then all_proxy/ALL_PROXY; no_proxy/NO_PROXY exempts hosts. Read from the
    // injected environment, never from libcurl's own getenv.
    environment,
    // This proxy for every URL, whatever the scheme; NO_PROXY does not apply.
    explicit_url,
    none,
  };
  Kind kind = Kind::environment;
  std::string url;  // explicit_url only

  static ProxyChoice from_environment() { return {}; }
  static ProxyChoice fixed(std::string proxy_url) {
    return {Kind::explicit_url, std::move(proxy_url)};
  }
  static ProxyChoice direct() { return {Kind::none, {}}; }
};

// The proxy of one request to `url`; empty for none. NO_PROXY is decided here rather than by
// libcurl, so that whether a request goes through the proxy is known for the redirect guard.
std::string proxy_for(const ProxyChoice& choice, const sys::EnvLookup& env, const std::string& url);

// A proxy URL that a request can use: parses, names a host, and any port is a decimal number up
// to 65535. The failure is the description for "Bad proxy: {0}".
std::expected<void, std::string> check_proxy_url(std::string_view proxy_url);

}  // namespace brindlemar_lib::http
