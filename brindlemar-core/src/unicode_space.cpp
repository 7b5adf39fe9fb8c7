/*
 * Trims text at its ends, either by a given set of bytes or by Unicode white space. The Unicode
 * versions decode one code point at a time through decode_at and return views into the caller's
 * text, so nothing is copied and the text must outlive the result.
 */
#include <cstddef>
#include <utility>

#include "brindlemar/text.h"

namespace brindlemar {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `i` and its length in bytes; an invalid lead byte reads as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 1;
  // A sequence cut off by the end of the text counts as one bad byte, which keeps the reads below
  // in bounds.
  if (i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 0x2) return {0xFFFD, 1};
    // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, the
    // ideographic space.
    c = (c << 6) | (cont & 0x3F);
  }
  // A stray byte 0x85 or 0xA0 must not pass for the white space code point of that number, so it
  // becomes U+FFFD.
  return {len == 1 && b >= 0x80 ? 0xFFFD : c, len};
}

}  // namespace

std::string_view trim(std::string_view text, std::string_view blanks) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view trim_unicode_space_front(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [c, len] = decode_at(text, i);
    if (!is_white_space(c)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_unicode_space_front(text);
  // Walk forward, remembering where the last non-space code point ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, len] = decode_at(text, i);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

}  // namespace brindlemar
