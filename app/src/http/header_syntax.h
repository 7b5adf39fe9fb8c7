#pragma once

// The pieces of HTTP's header grammar the client reads and writes.

#include <string_view>

namespace brindlemar_lib::http {

// Without the optional white space around a field value (and a line's CR LF).
std::string_view trim_ows(std::string_view s);

// A character of a header name (a token).
bool is_token_char(char c);

// A header value (or user agent) goes on the wire only without control characters (tab allowed):
// libcurl would send a CR or LF verbatim and so let the value add headers of its own.
bool is_valid_header_value(std::string_view value);

}  // namespace brindlemar_lib::http
