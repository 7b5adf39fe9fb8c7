// The http URL parser on arbitrary bytes: no crash, no hang, no sanitizer report, and a parsed
// URL's serialization reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brindlemar/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const bool prefixed : {false, true}) {
    const auto url =
        brindlemar::parse_http_url(prefixed ? "http://" + std::string(input) : std::string(input));
    if (!url) continue;
    const std::string href = url->href();
    const auto again = brindlemar::parse_http_url(href);
    if (!again || again->href() != href) std::abort();
    (void)brindlemar::query_param(*url, "type");
    const auto params = brindlemar::query_map(*url);
    (void)brindlemar::param_or(params, "security", "none");
  }
  return 0;
}
