#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brindlemar {

// An http URL parsed by the WHATWG URL rules. Every component is kept in its serialized
// (percent-encoded) form, as the URL Standard's getters give it.
struct HttpUrl {
  std::string username;  // may be empty
  std::string password;  // may be empty
  std::string host;      // serialized host: lower-case ASCII domain, dotted IPv4, or "[v6]"
  // The port as written in the input, 80 included (the http scheme would drop it); absent when
  // the input names no port or an empty one.
  std::optional<std::uint16_t> port;
  std::string path;                     // serialized path, at least "/"
  std::optional<std::string> query;     // without the "?"; absent when there is no "?"
  std::optional<std::string> fragment;  // without the "#"; absent when there is no "#"

  // The URL Standard's serialization (href): an explicit port 80 is dropped there.
  std::string href() const;
};

// Parses `input` as an absolute http URL (the caller puts "http://" in front of a link's body).
// The failure text names the fault ("empty host", "invalid port number", ...).
std::expected<HttpUrl, std::string> parse_http_url(std::string_view input);

// The value of the first query pair whose form-decoded name equals `key` exactly; a pair without
// "=" has an empty value. Absent when no pair has that name.
std::optional<std::string> query_param(const HttpUrl& url, std::string_view key);

// Every form-decoded query pair; a name given twice keeps its last value.
std::map<std::string, std::string> query_map(const HttpUrl& url);

// The map's value for `key` when present and not empty, else `fallback`.
std::string param_or(const std::map<std::string, std::string>& params, std::string_view key,
                     std::string_view fallback);

}  // namespace brindlemar
