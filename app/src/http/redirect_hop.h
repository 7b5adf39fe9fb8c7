#pragma once

// What a request sends on each hop, and how a followed redirect changes it.

#include <optional>
#include <string>

#include "http/client.h"

namespace brindlemar_lib::http {

struct Hop {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  HeaderList headers;
};

// The first hop: the request as the caller wrote it (GET for no method).
Hop first_hop(const HttpRequest& request);

// The hop to `next` after a redirect with `status`: 303 (but for HEAD), and 301 or 302 after a
// POST, turn into a GET without the body and its type and length; another origin gets no
// credentials.
void follow_redirect(Hop& hop, long status, std::string next);

}  // namespace brindlemar_lib::http
