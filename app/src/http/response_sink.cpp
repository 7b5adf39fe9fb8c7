/*
 * Takes one response from libcurl through two callbacks that share a ResponseSink: header lines
 * first, then body bytes. A blank line closes a head, and its status decides whether more heads
 * follow, a redirect waits to be followed, or the body begins. Either callback aborts the transfer
 * by returning 0 instead of the byte count, after setting a flag that records why. The request and
 * the sink must both outlive the transfer, since libcurl holds only raw pointers.
 */
#include "http/response_sink.h"

#include <brindlemar/text.h>

#include <algorithm>
#include <string_view>

#include "http/header_syntax.h"
#include "http/redirect_guard.h"

namespace brindlemar_lib::http {

namespace {

// Room for the whole body once, from its Content-Length, but never more than the body may hold: a
// length the server made up costs no more memory than the limit. A body without one grows by
// doubling.
void reserve_body(HttpResponse& response, std::optional<std::size_t> max_body_bytes) {
  // This caps the first reservation alone; a body without a limit may still grow past it by
  // appending.
  constexpr std::size_t kUnlimitedReserve = 8 * 1024 * 1024;
  const auto length = response.header("content-length");
  if (!length) return;
  const auto bytes = brindlemar::parse_unsigned<std::size_t>(trim_ows(*length));
  if (!bytes) return;
  response.body.reserve(std::min(*bytes, max_body_bytes.value_or(kUnlimitedReserve)));
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ResponseSink*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_done || t->redirect_pending) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 200 OK" has its first space at 8, so the three characters from 9 give 200. An
      // unreadable code becomes 0, which the blank line below treats like an interim head.
      auto code = brindlemar::parse_unsigned<unsigned>(trim_ows(line.substr(space + 1, 3)));
      t->response.status = code.value_or(0);
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    if (t->response.status < 200) return n;  // an interim 1xx head
    if (t->follow && is_followed_redirect(t->response.status) &&
        t->response.has_header("location")) {
      t->redirect_pending = true;
      return n;
    }
    t->head_done = true;
    if (t->request->on_head && !t->request->on_head(t->response)) {
      t->stopped_at_head = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
    return n;
  t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<ResponseSink*>(user);
  const size_t n = size * count;
  if (t->redirect_pending) return n;
  t->head_done = true;
  t->body_bytes += n;
  // The count includes the new bytes before any are delivered: with a limit of 1000, 600 held and
  // 401 arriving make 1001, so the transfer stops and those 401 reach neither the handler nor the
  // body.
  if (t->request->max_body_bytes && t->body_bytes > *t->request->max_body_bytes) {
    t->body_too_large = true;
    return 0;
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->body_refused = true;
      return 0;
    }
    return n;
  }
  if (!t->body_reserved) {
    t->body_reserved = true;
    reserve_body(t->response, t->request->max_body_bytes);
  }
  t->response.body.append(data, n);
  return n;
}

}  // namespace

void attach_sink(CURL* h, ResponseSink& sink) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
}

}  // namespace brindlemar_lib::http
