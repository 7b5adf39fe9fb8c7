/*
 * Table tests for the byte-level text helpers: UTF-8 repair, percent and form decoding, strict
 * number parsing, ASCII case folding and hex output. The tables lean towards the edges, such as
 * broken sequences, overflow and the bytes next to the letter ranges, where a shortcut in a helper
 * would first give a wrong answer.
 */
#include "brindlemar/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

namespace brindlemar {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  // E2 82 could still begin a valid character, so the pair shares one replacement. After ED the
  // byte A0 is not allowed, so ED A0 80 gives three. Literals are split after some escapes because
  // a hex escape takes in every hex digit that follows: "\xFFb" would be one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"a\xFF"
       "b",
       "a" + std::string(R) + "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"\xE2\x82", std::string(R)},
      {"\xE2\x82z", std::string(R) + "z"},
      // Surrogates and overlongs: each byte on its own.
      {"\xED\xA0\x80", std::string(R) + std::string(R) + std::string(R)},
      {"\xC0\xAF", std::string(R) + std::string(R)},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", std::string(R) + std::string(R) + std::string(R) + std::string(R)},
      // Long ASCII runs around the faults, which land on and off eight-byte boundaries.
      {"0123456789abcdef\xFF", "0123456789abcdef" + std::string(R)},
      {"01234567\xE2\x82", "01234567" + std::string(R)},
      {"0123456\xC3\xA9"
       "89abcdefghijklmnop",
       "0123456\xC3\xA9"
       "89abcdefghijklmnop"},
      {"0123456789abcdefghijklm\xC3", "0123456789abcdefghijklm" + std::string(R)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    // Text is valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(PercentAndFormDecode, Table) {
  struct Case {
    std::string in, percent, form;
  };
  // Only form decoding turns "+" into a space, and "%2B" must still come out as "+", so the swap
  // cannot be done on decoded text. Incomplete or non-hex escapes stay as written.
  const Case cases[] = {
      {"a+b", "a+b", "a b"},
      {"%2F%2f", "//", "//"},
      {"%2B", "+", "+"},
      {"%", "%", "%"},
      {"%4", "%4", "%4"},
      {"%zz", "%zz", "%zz"},
      {"%FF", std::string(R), std::string(R)},
      {"%D0%9F", "\xD0\x9F", "\xD0\x9F"},
      {"100%", "100%", "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode_lossy(c.in), c.percent) << c.in;
    EXPECT_EQ(form_decode(c.in), c.form) << c.in;
  }
  EXPECT_EQ(percent_decode_bytes("%FF"), "\xFF");
}

TEST(ParseUnsigned, PlusDigitsOnly) {
  // One leading plus is allowed, then digits only. Leading zeros are harmless, and 65536 gives no
  // value instead of wrapping to 0.
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {"443", 443},  {"+32", 32}, {"0", 0},    {"00080", 80}, {"65535", 65535},
      {"65536", {}}, {"", {}},    {"+", {}},   {"-1", {}},    {" 1", {}},
      {"1 ", {}},    {"++1", {}}, {"1e3", {}}, {"0x10", {}},  {"+-1", {}},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(parse_unsigned<std::uint16_t>(text), value) << text;
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
    bool a_starts_with_b;
  };
  // "@" and "`" differ by 0x20, just as "A" and "a" do, and so do "[" and "{". Folding that bit
  // without checking for a letter would make them equal.
  const Case cases[] = {
      {"HEAD", "head", true, true},
      {"Vless://x", "vless://", false, true},
      {"true", "TRUE", true, true},
      {"tru", "true", false, false},
      {"@", "`", false, false},                // the bytes just before 'A' and 'a'
      {"[", "{", false, false},                // and just after 'Z' and 'z'
      {"\xC3\x89", "\xC3\xA9", false, false},  // É and é: not ASCII
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " ~ " + c.b);
    EXPECT_EQ(equals_ignore_ascii_case(c.a, c.b), c.equal);
    EXPECT_EQ(starts_with_ignore_ascii_case(c.a, c.b), c.a_starts_with_b);
  }
  EXPECT_EQ(ascii_lower("AZaz@[`{\xC3\x89 09"), "azaz@[`{\xC3\x89 09");
  EXPECT_EQ(ascii_upper("AZaz@[`{\xC3\xA9 09"), "AZAZ@[`{\xC3\xA9 09");
}

TEST(Hex, BytesAndNumbers) {
  // The length is passed because the literal starts with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(hex_bytes(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  EXPECT_EQ(hex_bytes(""), "");
  // The second value is a minimum width: 0xabc is padded to "0abc" at 4 but not cut at 2.
  const std::tuple<std::uint64_t, std::size_t, std::string> numbers[] = {
      {0, 1, "0"},         {0, 16, "0000000000000000"},
      {0xabc, 1, "abc"},   {0xabc, 4, "0abc"},
      {0xabc, 2, "abc"},   {0xffffffffffffffffULL, 16, "ffffffffffffffff"},
      {0x1000, 1, "1000"},
  };
  for (const auto& [value, digits, text] : numbers) EXPECT_EQ(hex_number(value, digits), text);
}

}  // namespace
}  // namespace brindlemar
