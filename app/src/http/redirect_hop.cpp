/*
 * Holds the rules for what a request carries from hop to hop. The Hop is a copy, so changes made
 * by redirects leave the caller's request alone.
 */
#include "http/redirect_hop.h"

#include <brindlemar/text.h>

#include <utility>

#include "http/url_parts.h"

namespace brindlemar_lib::http {

using brindlemar::equals_ignore_ascii_case;

Hop first_hop(const HttpRequest& request) {
  return {request.url, request.method.empty() ? "GET" : request.method, request.body,
          request.headers};
}

void follow_redirect(Hop& hop, long status, std::string next) {
  // A PUT answered with 301 or 302, and any method answered with 307 or 308, keeps its method and
  // body.
  if ((status == 303 && hop.method != "HEAD") ||
      ((status == 301 || status == 302) && hop.method == "POST")) {
    hop.method = "GET";
    hop.body.reset();
    std::erase_if(hop.headers, [](const auto& kv) {
      return equals_ignore_ascii_case(kv.first, "content-type") ||
             equals_ignore_ascii_case(kv.first, "content-length");
    });
  }
  // Compares with the URL just left, so hop.url may be replaced only afterwards. Dropped
  // credentials do not return on a later hop.
  if (!same_origin(hop.url, next)) {
    std::erase_if(hop.headers, [](const auto& kv) {
      return equals_ignore_ascii_case(kv.first, "authorization") ||
             equals_ignore_ascii_case(kv.first, "cookie");
    });
  }
  hop.url = std::move(next);
}

}  // namespace brindlemar_lib::http
