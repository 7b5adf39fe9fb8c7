/*
 * Converts between raw bytes and padded Base64 text through one alphabet and its inverse, which is
 * computed from it at compile time so that the two directions cannot disagree. Both work on 24-bit
 * groups, three bytes against four symbols, and share no mutable state. Decoding stops at the
 * first fault and returns its description instead of partial output.
 */
#include "brindlemar/base64.h"

#include <array>
#include <cstdint>

namespace brindlemar {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet keep -1, hence the signed entries. '=' is one of them, so the decoder
// has to deal with it before the lookup.
constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kReverse = make_reverse();

std::string invalid_byte(std::size_t offset, char byte) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(byte)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
        static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The leftover bytes sit at the top of the group with zeros below: the single byte 0x4D gives
    // n = 0x4D0000, written as "TQ==".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t block = 0; block < text.size(); block += 4) {
    const bool last = block + 4 == text.size();
    std::uint32_t n = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[block + k];
      if (c == '=') {
        // Padding may only close the last block, in its last one or two places.
        if (!last || k < 2) return std::unexpected(invalid_byte(block + k, c));
        ++padding;
        // Shifting for padding too keeps the earlier symbols at their usual places, so the byte
        // extraction below needs no special case.
        n <<= 6;
        continue;
      }
      if (padding > 0) return std::unexpected(invalid_byte(block + k, c));
      const std::int8_t v = kReverse[static_cast<unsigned char>(c)];
      if (v < 0) return std::unexpected(invalid_byte(block + k, c));
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits after the last whole byte must be zero, or several texts would decode to the same
    // bytes. "TR==" gives n = 0x4D1000; the mask 0xFFFF leaves 0x1000, so it is refused at offset
    // 1, the last symbol before the padding.
    const std::uint32_t unused_mask = padding == 2 ? 0xFFFFu : padding == 1 ? 0xFFu : 0u;
    if ((n & unused_mask) != 0) {
      return std::unexpected(invalid_byte(block + 3 - static_cast<std::size_t>(padding),
                                          text[block + 3 - static_cast<std::size_t>(padding)]));
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace brindlemar
