#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brindlemar {

// RFC 4648 Base64, standard alphabet, always padded.
std::string base64_encode(std::string_view bytes);

// Strict RFC 4648 decoding: standard alphabet, canonical padding, zero unused bits, no white space.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace brindlemar
