/*
 * Sends a request over libcurl and follows redirects itself, one transfer per hop.
 * HttpClient::send builds the header list, picks the proxy, sets the options, attaches a fresh
 * sink and performs the transfer; hop_result then either gives the final answer or asks for
 * another hop. Between hops the target is checked and the Hop is rewritten for the next URL. One
 * easy handle, one deadline and the kind of the last reached address carry over from hop to hop.
 */
#include "http/client.h"

#include <brindlemar/text.h>
#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "http/address_kind.h"
#include "http/curl_handles.h"
#include "http/header_syntax.h"
#include "http/redirect_guard.h"
#include "http/redirect_hop.h"
#include "http/request_headers.h"
#include "http/response_sink.h"
#include "http/url_parts.h"

namespace brindlemar_lib::http {

namespace {

using Clock = std::chrono::steady_clock;
using Sent = std::expected<HttpResponse, HttpError>;

// The flag is shared by all clients, so libcurl's global state is set up once even when several
// threads build clients together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unexpected<HttpError> fail(HttpError::Stage stage, std::string message) {
  return std::unexpected(HttpError{stage, std::move(message)});
}

// Prefers the error buffer, which has more detail than the fixed text of the code but can be left
// empty.
std::string curl_message(CURLcode rc, const char* errbuf) {
  std::string text = (errbuf != nullptr && *errbuf) ? std::string(errbuf) : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Everything one hop sets on the (reset) transfer but its sink and its connection guard.
void set_hop_options(CURL* h, const ClientConfig& config, const Hop& hop, const std::string& proxy,
                     curl_slist* headers, long left_ms, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // send has to see each redirect to check it, so libcurl must not follow any by itself.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left_ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (config.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, config.ca_file->c_str());
  }
  // Always set both, so libcurl never falls back to the process environment itself.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  // Keeps a proxy's reply to CONNECT away from the header callback, where it could pass for the
  // server's head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The request's own headers, credentials among them, are not sent to the proxy in a CONNECT.
  curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  if (config.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, config.user_agent->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (hop.body) {
    // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once; without
    // it the copy would end at the first NUL.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, hop.body->c_str());
    // The post options already imply POST; for a PUT, say, only the method's name is replaced.
    if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "HEAD") {
    // Tells libcurl to expect no body; a mere custom method named HEAD would leave it waiting for
    // one.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (hop.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
}

// What a performed hop answers; none when it is a redirect to follow.
std::optional<Sent> hop_result(CURLcode rc, ResponseSink& sink, const ConnectionGuard& guard,
                               const std::string& url, const char* errbuf) {
  // The sink's own verdicts come before rc, so a transfer it ended on purpose is not reported as a
  // libcurl failure.
  if (sink.stopped_at_head) return std::move(sink.response);
  if (sink.body_too_large) {
    return fail(HttpError::Stage::after_head, body_limit_message(*sink.request->max_body_bytes));
  }
  // A refused address alone is no failure: libcurl may have reached the host at another of its
  // addresses. The refusal is the answer only when the transfer failed before a head.
  if (rc != CURLE_OK && guard.refused && !sink.head_done) {
    return fail(HttpError::Stage::before_head,
                refused_redirect(url, guard.from, guard.refused->first, guard.refused->second));
  }
  if (rc != CURLE_OK) {
    const auto stage =
        sink.head_done ? HttpError::Stage::after_head : HttpError::Stage::before_head;
    return fail(stage, curl_message(rc, errbuf));
  }
  // Comes after the error checks, so a redirect whose transfer failed is reported and not
  // followed.
  if (sink.redirect_pending) return std::nullopt;
  if (!sink.head_done) {
    // A response without body bytes: the head is complete now.
    sink.head_done = true;
    const auto& on_head = sink.request->on_head;
    if (on_head && !on_head(sink.response)) return std::move(sink.response);
  }
  // Only a transfer that ran to its end gets here; a response ended by on_head keeps body_read
  // false.
  sink.response.body_read = true;
  return std::move(sink.response);
}

// The text belongs to the handle and is gone after a reset or the next transfer, hence the copy.
std::optional<std::string> info_text(CURL* h, CURLINFO info) {
  char* text = nullptr;
  if (curl_easy_getinfo(h, info, &text) != CURLE_OK || text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (brindlemar::equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::expected<HttpClient, std::string> HttpClient::build(ClientConfig config, sys::EnvLookup env) {
  if (config.user_agent && !is_valid_header_value(*config.user_agent)) {
    return std::unexpected(std::string("invalid user agent: control characters are not allowed"));
  }
  // Only an explicit proxy is checked here; one from the environment is not known until a
  // request's URL is.
  if (config.proxy.kind == ProxyChoice::Kind::explicit_url) {
    if (auto ok = check_proxy_url(config.proxy.url); !ok) {
      return std::unexpected("invalid proxy URL: " + ok.error());
    }
  }
  if (config.max_redirects < 0) config.max_redirects = 0;
  global_init();
  return HttpClient(std::move(config), std::move(env));
}

// Loops until a hop gives an answer or an error. The config and environment are only read, and all
// state of the request is local to the call.
std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  Easy easy(curl_easy_init());
  if (!easy) return fail(HttpError::Stage::before_head, "could not create a transfer handle");
  CURL* h = easy.get();
  if (auto usable = check_request_url(request.url); !usable) {
    return fail(HttpError::Stage::before_head, usable.error());
  }
  // Fixed once for the whole request, so redirects share the time instead of each starting a new
  // allowance.
  const auto deadline = Clock::now() + config_.timeout;
  Hop hop = first_hop(request);
  char errbuf[CURL_ERROR_SIZE];
  // Empty on the first hop, and on later ones when guard_redirects is off; either way no address
  // is judged.
  std::optional<AddressKind> from;  // the kind of the address the last hop reached

  for (int redirects = 0;; ++redirects) {
    auto headers = header_list(hop.headers, hop.body.has_value());
    if (!headers) return fail(HttpError::Stage::before_head, headers.error());
    const std::string proxy = proxy_for(config_.proxy, env_, hop.url);
    const bool proxied = !proxy.empty();
    const std::string host = parse_url(hop.url).value_or(UrlParts{}).host;
    if (from && proxied) {
      if (auto refused = refused_through_proxy(hop.url, host, *from)) {
        return fail(HttpError::Stage::before_head, std::move(*refused));
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A remainder under one millisecond is cut to 0, which libcurl would take as no time limit at
    // all.
    if (left <= 0) {
      return fail(
          HttpError::Stage::before_head,
          "Operation timed out after " + std::to_string(config_.timeout.count()) + " milliseconds");
    }

    // Clears the method, body and callback pointers of the previous hop, whose sink and guard no
    // longer exist. Open connections survive a reset.
    curl_easy_reset(h);
    errbuf[0] = '\0';
    set_hop_options(h, config_, hop, proxy, headers->get(), static_cast<long>(left), errbuf);
    ResponseSink sink;
    sink.request = &request;
    sink.follow = config_.max_redirects > 0;
    attach_sink(h, sink);
    ConnectionGuard guard;
    // Behind a proxy the socket leads to the proxy, so its address says nothing about the target;
    // the check above judges the URL's host instead.
    if (from && !proxied) {
      guard.from = *from;
      guard_connections(h, guard);
    }
    const CURLcode rc = curl_easy_perform(h);
    // Must be stored before hop_result, which moves the response out.
    if (auto effective = info_text(h, CURLINFO_EFFECTIVE_URL)) sink.response.url = *effective;
    if (auto result = hop_result(rc, sink, guard, hop.url, errbuf)) return std::move(*result);

    // The Location resolved to an absolute URL, which libcurl offers because it did not follow it.
    auto next = info_text(h, CURLINFO_REDIRECT_URL);
    if (!next) return fail(HttpError::Stage::before_head, "redirect without a usable Location");
    // With a limit of 10, the tenth redirect arrives at redirects == 9 and is followed; the
    // eleventh fails.
    if (redirects + 1 > config_.max_redirects) {
      return fail(HttpError::Stage::before_head,
                  "Maximum (" + std::to_string(config_.max_redirects) + ") redirects followed");
    }
    // Read while the handle still holds this hop's transfer. The next hop is judged against this
    // address, not against the first one.
    if (config_.guard_redirects) from = reached_kind(h, proxied, host);
    if (request.check_redirect) {
      if (auto allowed = request.check_redirect(*next); !allowed) {
        return fail(HttpError::Stage::before_head, allowed.error());
      }
    }
    follow_redirect(hop, sink.response.status, std::move(*next));
  }
}

std::string body_limit_message(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // 33554432 is 32 whole MiB and reads "32 MB"; 1000 reads "1000 bytes".
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MB" : std::to_string(limit) + " bytes";
  return "response body larger than " + size;
}

}  // namespace brindlemar_lib::http
