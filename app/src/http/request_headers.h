#pragma once

// A request's header lines as libcurl sends them.

#include <expected>
#include <string>

#include "http/client.h"
#include "http/curl_handles.h"

namespace brindlemar_lib::http {

// The lines of `headers`, in order; a name that is not a token or a value with control
// characters is refused with its description. A request with a body sends no
// "Expect: 100-continue".
std::expected<Slist, std::string> header_list(const HeaderList& headers, bool has_body);

}  // namespace brindlemar_lib::http
