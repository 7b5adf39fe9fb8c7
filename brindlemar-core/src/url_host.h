#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brindlemar::url_detail {

// The host of a special URL (the text between the user information and the port), serialized:
// a lower-case ASCII domain, a dotted IPv4 address, or an IPv6 address in brackets.
std::expected<std::string, std::string> parse_special_host(std::string_view text);

}  // namespace brindlemar::url_detail
