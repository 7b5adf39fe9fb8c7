#pragma once

// A request URL as libcurl reads it: whether it parses as given, and the parts that decide its
// origin.

#include <curl/curl.h>

#include <expected>
#include <optional>
#include <string>

namespace brindlemar_lib::http {

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case
  std::string port;  // the scheme's default when the URL names none
};

std::optional<UrlParts> parse_url(const std::string& url);

// A part of a parsed URL; none when it has none.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0);

// The address is used as given (libcurl would otherwise guess a missing scheme); the failure is
// libcurl's description.
std::expected<void, std::string> check_request_url(const std::string& url);

// Same scheme, host and port: the credentials of a request may go along on a redirect.
bool same_origin(const std::string& a, const std::string& b);

}  // namespace brindlemar_lib::http
