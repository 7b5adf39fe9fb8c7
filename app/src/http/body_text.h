#pragma once

// A response body read as text, in the charset its head names.

#include <optional>
#include <string>
#include <string_view>

namespace brindlemar_lib::http {

// The body as UTF-8 text by the charset label that `content_type` names, read as the web reads it
// (http/text_encoding.h; UTF-8 when it names none or an unknown one); a byte-order mark decides
// over it and is dropped; undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);
// The same text; a body that is already valid UTF-8 text is handed on without a copy.
std::string decode_body_text(std::string&& body, std::optional<std::string_view> content_type);

}  // namespace brindlemar_lib::http
