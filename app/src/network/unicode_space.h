#pragma once

#include <string_view>

namespace brindlemar_lib::network {

// Trims Unicode White_Space (ASCII blanks, NEL, NBSP, the U+2000 range, U+3000, ...) at both ends
// of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// The same, at the front only.
std::string_view trim_unicode_space_front(std::string_view text);

}  // namespace brindlemar_lib::network
