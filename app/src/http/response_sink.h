#pragma once

// Where one hop's response goes as libcurl reads it: the final head's status and header lines,
// then the body, into the response or the request's own body handler, within its limit.

#include <curl/curl.h>

#include <cstddef>

#include "http/client.h"

namespace brindlemar_lib::http {

struct ResponseSink {
  const HttpRequest* request = nullptr;
  bool follow = false;  // a redirect's head ends the hop: its body is not kept
  HttpResponse response;
  bool head_done = false;
  bool redirect_pending = false;
  bool stopped_at_head = false;
  bool body_refused = false;
  std::size_t body_bytes = 0;
  bool body_too_large = false;
  bool body_reserved = false;
};

// Sends the transfer's head and body to `sink` for as long as it lives.
void attach_sink(CURL* h, ResponseSink& sink);

}  // namespace brindlemar_lib::http
