#pragma once

// The one HTTP(S) client of the program, over libcurl. Every request gets its own easy handle, so
// no connection, cookie or answer outlives it. Certificate and host-name checks are always on.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/proxy_choice.h"
#include "sys/paths.h"

namespace brindlemar_lib::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header named `name` (ASCII case-insensitive).
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

struct ClientConfig {
  std::optional<std::string> user_agent;     // none: no User-Agent header at all
  std::chrono::milliseconds timeout{30000};  // whole request: connect, send, head, body, redirects
  int max_redirects = 10;                    // 0: redirects are answered, not followed
  // A redirect is followed only to a public address, from loopback, or within its own kind of
  // network (address_kind.h), judged on the address each hop connects to; the first address is
  // the caller's and always allowed. Through a proxy, which connects by itself, only an address
  // written in the URL can be judged.
  bool guard_redirects = true;
  ProxyChoice proxy;
  // Extra trust anchors instead of the system store (test CAs).
  std::optional<std::filesystem::path> ca_file;
};

// What a client needs of the process around it.
struct ClientContext {
  sys::EnvLookup env = sys::process_environment();  // proxy variables
  std::optional<std::filesystem::path> ca_file;     // copied into every ClientConfig built here
};

struct HttpResponse {
  long status = 0;
  std::string url;     // the final URL, after redirects
  HeaderList headers;  // the final response's header lines, in order, names as received
  std::string body;    // raw bytes; empty when the body was not read
  bool body_read = false;

  // The first header named `name` (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const {
    return find_header(headers, name);
  }
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

struct HttpError {
  // before_head: nothing of the final response arrived (bad address or header, name resolution,
  // connection, TLS, time-out, redirects). after_head: the final head arrived, its body did not.
  enum class Stage { before_head, after_head };
  Stage stage = Stage::before_head;
  std::string message;  // one line, for the user
};

struct HttpRequest {
  std::string method = "GET";  // upper case
  std::string url;
  HeaderList headers;  // lower-case names, sent in order, each once
  std::optional<std::string> body;
  // Called once with the final response head (body empty). Answering false ends the request
  // there: the response is answered without its body, as a success.
  std::function<bool(const HttpResponse&)> on_head;
  // When set, body bytes go here instead of into HttpResponse::body; false aborts (after_head).
  std::function<bool(std::string_view)> on_body;
  // A longer body ends the request (after_head) with body_limit_message(max_body_bytes).
  std::optional<std::size_t> max_body_bytes;
  // Asked with the address of each redirect before it is followed; an error refuses the redirect
  // (before_head) with that text.
  std::function<std::expected<void, std::string>(const std::string& next_url)> check_redirect;
};

// "response body larger than 32 MB": the failure of a request whose body passed its limit.
std::string body_limit_message(std::size_t limit);

class HttpClient {
 public:
  // Checks the configuration before any request: a user agent with control characters and a
  // proxy URL that does not parse are refused with a description.
  static std::expected<HttpClient, std::string> build(
      ClientConfig config, sys::EnvLookup env = sys::process_environment());

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

  const ClientConfig& config() const { return config_; }

 private:
  HttpClient(ClientConfig config, sys::EnvLookup env)
      : config_(std::move(config)), env_(std::move(env)) {}
  ClientConfig config_;
  sys::EnvLookup env_;
};

}  // namespace brindlemar_lib::http
