// The geo download's HTTP client: one libcurl easy handle per request.
#include <curl/curl.h>

#include <mutex>

#include "xray/geo.h"

namespace brindlemar_lib::xray {

namespace {

struct Body {
  std::string bytes;
  std::size_t max_bytes;
  bool too_large = false;
};

// Called by libcurl for each received piece; `sink` is the Body given as CURLOPT_WRITEDATA.
// Returning less than `n` makes libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* sink) {
  auto* body = static_cast<Body*>(sink);
  const std::size_t n = size * count;
  // The stored size never exceeds max_bytes, so the subtraction can't wrap, whereas adding `n` to
  // the size could. With a limit of 10 and 8 bytes held, a piece of 3 is refused because 3 > 2,
  // and a piece of 2 still fits.
  if (n > body->max_bytes - body->bytes.size()) {
    body->too_large = true;
    return 0;
  }
  body->bytes.append(data, n);
  return n;
}

std::string too_large_text(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  // A limit of 2097152 reads "2 MB", while 1500 reads "1500 bytes": only whole multiples are
  // shortened.
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MB" : std::to_string(limit) + " bytes";
  return "response body larger than " + size;
}

}  // namespace

HttpGet curl_http_get(std::size_t max_bytes) {
  static std::once_flag init;
  // libcurl's global set-up must not run concurrently with itself, hence the once_flag shared by
  // all callers.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return [max_bytes](const std::string& url,
                     std::chrono::seconds timeout) -> std::expected<std::string, std::string> {
    CURL* handle = curl_easy_init();
    if (!handle) return std::unexpected(std::string("could not build the HTTP client"));
    Body body{{}, max_bytes};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a
    // multi-threaded program.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Statuses of 400 and above become an error code instead of handing back the error page as the
    // body.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    // Tested before `rc`, which for a refused piece would only say that writing failed.
    if (body.too_large) return std::unexpected(too_large_text(max_bytes));
    // libcurl doesn't fill the buffer for every failure, so an empty one falls back to the code's
    // general text.
    if (rc != CURLE_OK)
      return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
    return std::move(body.bytes);
  };
}

}  // namespace brindlemar_lib::xray
