#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlemar {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters lower-cased; every other byte, UTF-8 included, unchanged.
std::string ascii_lower(std::string_view text);

// ASCII letters upper-cased; every other byte, UTF-8 included, unchanged.
std::string ascii_upper(std::string_view text);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

// Each byte as two lower-case hexadecimal digits.
std::string hex_bytes(std::string_view bytes);

// `value` in lower-case hexadecimal, padded with zeros to at least `digits` digits.
std::string hex_number(std::uint64_t value, std::size_t digits = 1);

// The C locale's white space: space, \t, \n, \v, \f and \r.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without the bytes of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = kAsciiSpace);

// `text` without Unicode White_Space (ASCII blanks, NEL, NBSP, the U+2000 range, U+3000, ...) at
// either end; an invalid byte counts as no space.
std::string_view trim_unicode_space(std::string_view text);

// The same, at the front only.
std::string_view trim_unicode_space_front(std::string_view text);

// Bytes as UTF-8 text; each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes every "%" followed by two hexadecimal digits; other bytes, "+" included, stay as they
// are.
std::string percent_decode_bytes(std::string_view text);

// percent_decode_bytes, then invalid UTF-8 replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// application/x-www-form-urlencoded decoding of one name or value: "+" is a space, percent escapes
// are decoded, invalid UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view text);

// An unsigned decimal number: an optional leading "+", then one or more ASCII digits and nothing
// else, within the range of T.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace brindlemar
