#include "brindlemar/text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace brindlemar {
namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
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
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(PercentAndFormDecode, Table) {
  struct Case {
    std::string in, percent, form;
  };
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

}  // namespace
}  // namespace brindlemar
