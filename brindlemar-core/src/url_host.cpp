/*
 * Turns the host text of a special URL into one canonical string, or an error message. Text in
 * brackets goes through the IPv6 parser and serializer; other text is percent-decoded, converted
 * to ASCII and, if its last label looks like a number, read as IPv4. The forbidden-byte check runs
 * both before and after the ASCII conversion, because the conversion can itself yield such bytes.
 * Most helpers report failure as an empty optional, and parse_special_host picks the message. The
 * only lasting state is the ICU handle, opened on first need.
 */
#include "url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>

#include "brindlemar/text.h"

namespace brindlemar::url_detail {

namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomain = "invalid international domain name";
constexpr std::string_view kForbidden = "forbidden host code point";

// Bytes from 0x80 up pass, so that UTF-8 names can reach the UTS 46 step.
bool is_forbidden_domain_byte(char ch) {
  const auto b = static_cast<unsigned char>(ch);
  if (b <= 0x20 || b == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos;
}

bool has_forbidden_domain_byte(std::string_view s) {
  for (const char c : s) {
    if (is_forbidden_domain_byte(c)) return true;
  }
  return false;
}

// Returns -1 for a character that is no hex digit. ipv4_number also uses it for decimal and octal,
// by comparing the result with the radix.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One part of an IPv4 address: decimal, octal after a leading "0", hexadecimal after "0x".
// Values beyond 32 bits saturate, which is enough to reject them.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // A bare "0x" leaves no digits, so the loop below is skipped and the part counts as 0.
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" does not get here and stays decimal. "010" becomes 8, while "08" fails because 8
    // is not an octal digit.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : s) {
    const int d = hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // The clamp keeps the next multiplication far below 64 bits: 2^33 * 16 + 15 still fits. The
    // clamped value stays above 2^32, the largest limit parse_ipv4 compares with.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// A domain's last label decides; one empty label after a final dot does not count.
bool ends_in_number(std::string_view domain) {
  if (domain.empty()) return false;
  if (domain.ends_with('.')) domain.remove_suffix(1);
  // Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the whole text is the last label.
  const std::string_view last = domain.substr(domain.rfind('.') + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
  // One empty part after a final dot does not count.
  if (domain.ends_with('.')) domain.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = domain.find('.');
    // A fifth part gives nullopt before anything is stored, which keeps the write to numbers
    // within its four slots. An empty part, as in "1..2", fails in ipv4_number.
    const auto n = count < numbers.size() ? ipv4_number(domain.substr(0, dot)) : std::nullopt;
    if (!n) return std::unexpected(std::string(kInvalidIpv4));
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string(kInvalidIpv4));
  }
  const std::size_t last_bytes = 5 - count;
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * last_bytes))) {
    return std::unexpected(std::string(kInvalidIpv4));
  }
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives '\0', which is neither a hex digit, a dot nor a colon, so the
  // lookahead below needs no bounds checks.
  const auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  const auto eof = [&] { return p >= s.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes one piece itself, which stays zero, and compress holds the index just after
    // it. The pieces from there on are moved to the end later.
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    // The separator after a piece is already consumed, so a colon here is the second one of "::".
    // Only one "::" is allowed.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // Four digits at most keep value within 16 bits. A fifth digit is neither a colon nor the end,
    // and is refused below.
    while (length < 4 && !eof() && hex_digit(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(at(p)));
      ++p, ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so step back and read them again as decimal. Two free pieces
      // are needed, hence the limit of 6.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            // A second digit after a leading zero is refused: "0" is fine, "01" is not.
            return std::nullopt;
          } else {
            *v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece, high byte first: "1.2" gives 1 * 256 + 2 = 0x0102.
        // The index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error; in "1::" another colon still follows at this point.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Swap the pieces after "::" to the end, last one first, leaving zeros in the gap. For "1::2",
    // piece is 3 and compress is 2, so one swap moves the 2 from index 2 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a single zero piece uncompressed, and the strict comparison below keeps
  // the first of equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) best = j - i, compress = i;
    i = j == i ? i + 1 : j;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // After an earlier piece its ':' is already written, so one more completes the "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece gives
      // "0".
      if (d != 0 || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

const UIDNA* uts46() {
  // Opened once and kept for the life of the process. A failed opening is kept too, as null, and
  // each later call sees it.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Domain to ASCII with UTS 46, non-transitional, hyphens and DNS lengths not checked.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string lowered = ascii_lower(domain);
    // Without a Punycode label, the ASCII form is just the lower-cased text.
    const bool punycode = lowered.starts_with("xn--") || lowered.contains(".xn--");
    if (!punycode) return lowered;
  }
  const UIDNA* idna = uts46();
  // The size limit keeps both the input length and the output buffer, twice that plus 16, within
  // the int32_t that ICU takes.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the length it needs, so the second attempt uses that size. A
      // second overflow counts as a failure.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // status reports a failed call, info.errors a problem in the name itself, so both must be
    // checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> parse_special_host(std::string_view text) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return std::unexpected(std::string(kInvalidIpv6));
    // The text starts with '[' and ends with ']', so it has at least two characters and the
    // subtraction cannot wrap.
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return std::unexpected(std::string(kInvalidIpv6));
    return serialize_ipv6(*address);
  }
  // Decoding comes first so that an escaped delimiter is caught: "a%2Fb" becomes "a/b" and is
  // refused.
  const std::string domain = percent_decode_lossy(text);
  // Checked before UTS 46 too, so that a plain forbidden character is named as such.
  if (has_forbidden_domain_byte(domain)) return std::unexpected(std::string(kForbidden));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(std::string(kInvalidDomain));
  // The mapping can produce forbidden characters from others, such as '%' from its full-width
  // form.
  if (has_forbidden_domain_byte(*ascii)) return std::unexpected(std::string(kForbidden));
  // This also catches names that the mapping empties, such as one made only of soft hyphens.
  if (ascii->empty()) return std::unexpected("empty host");
  // Once the last label looks numeric there is no way back: a bad address is an error, not a
  // domain name.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(*ascii);
}

}  // namespace brindlemar::url_detail
