/*
 * Parses URLs with libcurl's URL API, each call using a handle of its own, and reduces them to the
 * scheme, host and port that same_origin compares.
 */
#include "http/url_parts.h"

#include <brindlemar/text.h>

#include "http/curl_handles.h"

namespace brindlemar_lib::http {

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string value(out);
  // libcurl allocated the string, so it is copied first and then released with libcurl's own
  // function.
  curl_free(out);
  return value;
}

std::optional<UrlParts> parse_url(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  parts.scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  parts.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  parts.port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  parts.host = brindlemar::ascii_lower(parts.host);
  return parts;
}

std::expected<void, std::string> check_request_url(const std::string& url) {
  UrlHandle u(curl_url());
  const auto rc = u ? curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  return {};
}

bool same_origin(const std::string& a, const std::string& b) {
  auto pa = parse_url(a);
  auto pb = parse_url(b);
  // A URL that does not parse matches nothing, not even itself.
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

}  // namespace brindlemar_lib::http
