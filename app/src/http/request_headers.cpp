/*
 * Builds libcurl's header list from name and value pairs. A bad name or value fails the whole
 * list, so nothing of such a request is sent.
 */
#include "http/request_headers.h"

#include <brindlemar/text.h>

#include <algorithm>

#include "http/header_syntax.h"

namespace brindlemar_lib::http {

std::expected<Slist, std::string> header_list(const HeaderList& headers, bool has_body) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    // Returns the head of the list, or null with the old list untouched; `list` therefore changes
    // only on success.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  };
  Slist owner;
  for (const auto& [name, value] : headers) {
    // Token characters exclude the colon, space and line ends, so a name cannot spill into the
    // value or another header.
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
      curl_slist_free_all(list);
      return std::unexpected("invalid header name `" + brindlemar::utf8_lossy(name) + "`");
    }
    if (!is_valid_header_value(value)) {
      curl_slist_free_all(list);
      return std::unexpected("invalid value of header `" + name +
                             "`: control characters are not allowed");
    }
    // "name:" alone would remove the header; "name;" sends it with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) break;
  }
  // No "Expect: 100-continue" round trip for bodies.
  if (has_body) append("Expect:");
  // Ownership passes here, once the head is final; until then the error returns free the list
  // themselves.
  owner.reset(list);
  return owner;
}

}  // namespace brindlemar_lib::http
