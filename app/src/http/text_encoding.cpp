/*
 * Turns a charset label into the name of an encoding, and bytes in that encoding into UTF-8.
 * encoding_for_label normalises the label and finds it by binary search in a sorted compile-time
 * table; decode_as takes the name found there and picks a decoder by exact comparison. UTF-8,
 * replacement, x-user-defined and ISO-8859-16 are handled without ICU, while other names go to an
 * ICU converter opened for that one call. No state is carried from one call to the next.
 */
#include "http/text_encoding.h"

#include <brindlemar/text.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace brindlemar_lib::http {

namespace {

// Label, encoding; sorted by label.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"866", "ibm866"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"arabic", "iso-8859-6"},
    {"ascii", "windows-1252"},
    {"asmo-708", "iso-8859-6"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"chinese", "gbk"},
    {"cn-big5", "big5"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp819", "windows-1252"},
    {"cp866", "ibm866"},
    {"csbig5", "big5"},
    {"cseuckr", "euc-kr"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"csgb2312", "gbk"},
    {"csibm866", "ibm866"},
    {"csiso2022jp", "iso-2022-jp"},
    {"csiso2022kr", "replacement"},
    {"csiso58gb231280", "gbk"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csiso88598e", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"csisolatin1", "windows-1252"},
    {"csisolatin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"csisolatin5", "windows-1254"},
    {"csisolatin6", "iso-8859-10"},
    {"csisolatin9", "iso-8859-15"},
    {"csisolatinarabic", "iso-8859-6"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"csisolatingreek", "iso-8859-7"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"cskoi8r", "koi8-r"},
    {"csksc56011987", "euc-kr"},
    {"csmacintosh", "macintosh"},
    {"csshiftjis", "shift_jis"},
    {"csunicode", "utf-16le"},
    {"cyrillic", "iso-8859-5"},
    {"dos-874", "windows-874"},
    {"ecma-114", "iso-8859-6"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"euc-jp", "euc-jp"},
    {"euc-kr", "euc-kr"},
    {"gb18030", "gb18030"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"hebrew", "iso-8859-8"},
    {"hz-gb-2312", "replacement"},
    {"ibm819", "windows-1252"},
    {"ibm866", "ibm866"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"iso-2022-kr", "replacement"},
    {"iso-8859-1", "windows-1252"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-8859-11", "windows-874"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-100", "windows-1252"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso-ir-148", "windows-1254"},
    {"iso-ir-149", "euc-kr"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso-ir-58", "gbk"},
    {"iso8859-1", "windows-1252"},
    {"iso8859-10", "iso-8859-10"},
    {"iso8859-11", "windows-874"},
    {"iso8859-13", "iso-8859-13"},
    {"iso8859-14", "iso-8859-14"},
    {"iso8859-15", "iso-8859-15"},
    {"iso8859-2", "iso-8859-2"},
    {"iso8859-3", "iso-8859-3"},
    {"iso8859-4", "iso-8859-4"},
    {"iso8859-5", "iso-8859-5"},
    {"iso8859-6", "iso-8859-6"},
    {"iso8859-7", "iso-8859-7"},
    {"iso8859-8", "iso-8859-8"},
    {"iso8859-9", "windows-1254"},
    {"iso88591", "windows-1252"},
    {"iso885910", "iso-8859-10"},
    {"iso885911", "windows-874"},
    {"iso885913", "iso-8859-13"},
    {"iso885914", "iso-8859-14"},
    {"iso885915", "iso-8859-15"},
    {"iso88592", "iso-8859-2"},
    {"iso88593", "iso-8859-3"},
    {"iso88594", "iso-8859-4"},
    {"iso88595", "iso-8859-5"},
    {"iso88596", "iso-8859-6"},
    {"iso88597", "iso-8859-7"},
    {"iso88598", "iso-8859-8"},
    {"iso88599", "windows-1254"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-15", "iso-8859-15"},
    {"iso_8859-1:1987", "windows-1252"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"koi8_r", "koi8-r"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"l1", "windows-1252"},
    {"l2", "iso-8859-2"},
    {"l3", "iso-8859-3"},
    {"l4", "iso-8859-4"},
    {"l5", "windows-1254"},
    {"l6", "iso-8859-10"},
    {"l9", "iso-8859-15"},
    {"latin1", "windows-1252"},
    {"latin2", "iso-8859-2"},
    {"latin3", "iso-8859-3"},
    {"latin4", "iso-8859-4"},
    {"latin5", "windows-1254"},
    {"latin6", "iso-8859-10"},
    {"logical", "iso-8859-8-i"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"replacement", "replacement"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"sun_eu_greek", "iso-8859-7"},
    {"tis-620", "windows-874"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"unicodefeff", "utf-16le"},
    {"unicodefffe", "utf-16be"},
    {"us-ascii", "windows-1252"},
    {"utf-16", "utf-16le"},
    {"utf-16be", "utf-16be"},
    {"utf-16le", "utf-16le"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"visual", "iso-8859-8"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"windows-31j", "shift_jis"},
    {"windows-874", "windows-874"},
    {"windows-949", "euc-kr"},
    {"x-cp1250", "windows-1250"},
    {"x-cp1251", "windows-1251"},
    {"x-cp1252", "windows-1252"},
    {"x-cp1253", "windows-1253"},
    {"x-cp1254", "windows-1254"},
    {"x-cp1255", "windows-1255"},
    {"x-cp1256", "windows-1256"},
    {"x-cp1257", "windows-1257"},
    {"x-cp1258", "windows-1258"},
    {"x-euc-jp", "euc-jp"},
    {"x-gbk", "gbk"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-roman", "macintosh"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"x-sjis", "shift_jis"},
    {"x-unicode20utf8", "utf-8"},
    {"x-user-defined", "x-user-defined"},
    {"x-x-big5", "big5"},
};

// The binary search in encoding_for_label depends on this order, so a misplaced entry stops the
// build instead of making labels unfindable. The order is by character code: '-' comes before the
// digits and '_' after them, which gives "gb2312", "gb_2312", "gbk", and "iso-8859-10" stands
// before "iso-8859-2".
static_assert(std::ranges::is_sorted(kLabels, {},
                                     &std::pair<std::string_view, std::string_view>::first));

// Vertical tab is not in the set, and the test does not depend on the locale as std::isspace
// would.
constexpr bool is_ascii_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Every undecodable sequence becomes U+FFFD (the converters' own substitute is often U+001A). For
// gb18030 (a non-null context) a lone 0x80 is the euro sign, as the Standard's decoder reads it.
void replace_with_fffd(const void* context, UConverterToUnicodeArgs* args, const char* units,
                       int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
  // Reasons above UCNV_IRREGULAR are reset, close and clone notices about the converter itself.
  // They bring no faulty bytes, so nothing may be written for them.
  if (reason > UCNV_IRREGULAR) return;
  // The length test keeps the euro to a 0x80 reported by itself; a longer faulty sequence that
  // starts with 0x80 still becomes U+FFFD.
  const bool euro =
      context != nullptr && length == 1 && static_cast<unsigned char>(units[0]) == 0x80;
  // Both values fit in one UTF-16 unit, which is why the write below passes a length of 1. ICU
  // enters the callback with the error already set in err; unless it is cleared first, the write
  // would do nothing and the conversion would stop at this sequence.
  const UChar replacement = euro ? 0x20AC : 0xFFFD;
  *err = U_ZERO_ERROR;
  // The offset 0 ties the written character to the start of the faulty sequence.
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

// Decodes the whole input in one go, from bytes to UTF-16 in a UnicodeString and from there to
// UTF-8. Where ICU reports failure on opening or converting, the bytes are read as lossy UTF-8, so
// the caller gets text and no error.
std::string decode_with_icu(const std::string& encoding, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(encoding.c_str(), &status);
  // Every name of the table is one ICU knows; should one be missing, the text is read as UTF-8.
  if (U_FAILURE(status) || conv == nullptr) return brindlemar::utf8_lossy(bytes);
  // Closes the converter on every way out from here, including the early return after a failed
  // conversion.
  std::unique_ptr<UConverter, void (*)(UConverter*)> owner(conv, ucnv_close);
  // Only the address matters: the callback tests its context for null and never reads the value.
  // Being static, the flag stays valid for as long as a converter may hold the pointer.
  static const bool kEuroAt0x80 = true;
  // Must come before the conversion, since faults met earlier would get the converter's own
  // substitute.
  ucnv_setToUCallBack(conv, replace_with_fffd, encoding == "gb18030" ? &kEuroAt0x80 : nullptr,
                      nullptr, nullptr, &status);
  // ICU functions return at once when handed a failing status, so a leftover from the call above
  // would keep the text from being converted.
  status = U_ZERO_ERROR;
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv, status);
  if (U_FAILURE(status)) return brindlemar::utf8_lossy(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Writes one to three bytes and has no four-byte form, so c must not exceed 0xFFFF; the callers
// here pass at most 0xF7FF. For example, U+0104 becomes C4 84 and U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The Standard's x-user-defined: ASCII as it is, every other byte in the private-use area.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  // Three bytes is the longest output for one input byte, as U+F780 to U+F7FF each take three, so
  // the string never has to grow in the loop.
  out.reserve(bytes.size() * 3);
  for (char b : bytes) {
    // char may be signed; without the cast, bytes from 0x80 up could be negative and pass the test
    // for ASCII.
    const auto byte = static_cast<unsigned char>(b);
    // 0x80 becomes U+F780 and 0xFF becomes U+F7FF. The low eight bits of the result equal the
    // input byte, so the original bytes can be recovered from the text.
    append_utf8(out, byte < 0x80 ? char32_t{byte} : char32_t{0xF780} + (byte - 0x80));
  }
  return out;
}

// ISO-8859-16 from 0xA0 on (below, ASCII and the C1 controls): the one single-byte encoding of
// the table that ICU carries no converter for.
constexpr char16_t kIso8859_16[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// Every byte value has a mapping here, so no input is faulty and U+FFFD is never produced.
std::string decode_iso8859_16(std::string_view bytes) {
  std::string out;
  // An estimate, not a bound: most table entries take two bytes in UTF-8, but a few such as U+20AC
  // take three, and the string then grows by itself.
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    const auto byte = static_cast<unsigned char>(b);
    // The table starts at 0xA0, hence the subtraction: 0xA4 reads index 4, U+20AC, and 0xFF reads
    // index 95, the last of the 96.
    append_utf8(out, byte < 0xA0 ? char32_t{byte} : char32_t{kIso8859_16[byte - 0xA0]});
  }
  return out;
}

}  // namespace

// The view returned points into the static table, not into the label, so it outlives the argument.
// As an example, " Latin1\r\n" is trimmed and lowered to "latin1" and answers "windows-1252".
// White space inside a label stays and prevents a match.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_white_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_white_space(label.back())) label.remove_suffix(1);
  std::string lower(label);
  // Bytes outside A to Z are left alone, so a label with non-ASCII characters matches no entry.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto* end = std::end(kLabels);
  // Finds the first entry not less than the key, which need not be equal to it: "latin7" lands on
  // "logical". An empty label lands on the first entry, "866".
  const auto* it =
      std::lower_bound(std::begin(kLabels), end, std::string_view(lower),
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  // The end test has to come first, because a key greater than every label leaves nothing to
  // dereference.
  if (it == end || it->first != lower) return std::nullopt;
  return it->second;
}

// Names are compared exactly, in the lower-case spelling of the table's second column. The special
// cases must stand before the ICU call, which would otherwise look for a converter under those
// names.
std::string decode_as(std::string_view encoding, std::string_view bytes) {
  if (encoding == "utf-8") return brindlemar::utf8_lossy(bytes);
  // The encodings that are unsafe to read (ISO-2022-KR and the like) give one fault for any input.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  if (encoding == "iso-8859-16") return decode_iso8859_16(bytes);
  // The copy supplies the terminating null that ucnv_open needs and a string_view does not
  // promise.
  return decode_with_icu(std::string(encoding), bytes);
}

}  // namespace brindlemar_lib::http
