/*
 * Byte-level text helpers: ASCII case folding, hex output, UTF-8 checking and repair, and percent
 * and form decoding. Case folding and hex work byte by byte and know nothing of encodings. The
 * decoders build on one another: form_decode turns plus signs into spaces, percent_decode_lossy
 * undoes the escapes, and utf8_lossy repairs the result only if is_valid_utf8 rejects it. Both
 * UTF-8 functions rely on valid_sequence, so they agree on what is well formed.
 */
#include "brindlemar/text.h"

#include <cstdint>
#include <cstring>

namespace brindlemar {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  // With equal lengths, a matching prefix is the whole text.
  return a.size() == b.size() && starts_with_ignore_ascii_case(a, b);
}

bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

namespace {
constexpr std::string_view kHexDigits = "0123456789abcdef";
}  // namespace

std::string hex_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Plain char may be signed; without the cast a byte of 0x80 or more could give a negative
    // index.
    const auto b = static_cast<unsigned char>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

// `digits` is a minimum: 0x1f with 4 gives "001f", while 0x12345 with 2 stays "12345". Zero with
// no minimum gives an empty string.
std::string hex_number(std::uint64_t value, std::size_t digits) {
  std::string out;
  while (value != 0 || out.size() < digits) {
    out += kHexDigits[value & 0xF];
    value >>= 4;
  }
  return {out.rbegin(), out.rend()};
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of s, or 0 with `maximal` set to the length of
// the maximal subpart of an ill-formed one (at least 1), as Unicode's substitution rule counts it.
std::size_t valid_sequence(std::string_view s, std::size_t& maximal) {
  // `s` must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  maximal = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // These bounds apply to the second byte only. Narrowing them rules out overlong forms after E0
  // and F0, surrogates after ED, and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // For E2 82 41 this reaches 2 before 41 fails, so utf8_lossy replaces two bytes with one
    // U+FFFD and goes on at the letter "A".
    maximal = i + 1;
  }
  return need + 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t maximal = 0;
    if (const std::size_t n = valid_sequence(bytes, maximal); n > 0) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(maximal);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // Subscription bodies are mostly ASCII: skip such runs eight bytes at a time.
    while (bytes.size() >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data(), sizeof word);
      // The mask tests the top bit of all eight bytes at once, so byte order does not matter. A
      // set bit leaves this block to valid_sequence.
      if ((word & 0x8080808080808080ULL) != 0) break;
      bytes.remove_prefix(8);
    }
    // The skip above may have used up the input, and valid_sequence reads the first byte.
    if (bytes.empty()) break;
    std::size_t maximal = 0;
    const std::size_t n = valid_sequence(bytes, maximal);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
    // An escape needs two more characters; any later "%" would have even fewer.
    if (i + 2 >= text.size()) break;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    // A malformed escape stays as text, and the search resumes right after its "%": "%%41" gives
    // "%A".
    if (hi < 0 || lo < 0) continue;
    out.append(text.substr(run, i - run));
    out += static_cast<char>(hi * 16 + lo);
    run = i + 3;
    // Moves past the digits, so decoded output is not decoded again: "%2541" gives "%41".
    i += 2;
  }
  out.append(text.substr(run));
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes = percent_decode_bytes(text);
  if (is_valid_utf8(bytes)) return bytes;
  return utf8_lossy(bytes);
}

std::string form_decode(std::string_view text) {
  if (text.find('+') == std::string_view::npos) return percent_decode_lossy(text);
  // Plus signs are replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
  // gives "a b+c".
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return percent_decode_lossy(spaced);
}

}  // namespace brindlemar
