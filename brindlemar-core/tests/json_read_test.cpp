#include "brindlemar/json_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace brindlemar {
namespace {

TEST(JsonRead, DescribesEachKindInTheCallersWords) {
  struct Case {
    std::string json;
    std::string argument_words;
    std::string plugin_words;
  };
  const Case cases[] = {
      {"null", "null", "null"},
      {"false", "boolean `false`", "boolean `false`"},
      {"-7", "integer `-7`", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`", "integer `18446744073709551615`"},
      {"5.0", "floating point `5.0`", "floating point `5.0`"},
      {R"("a\"b")", R"(string "a\"b")", R"(string "a\"b")"},
      {R"("\u0001\u007f\n")",
       R"(string "\u0001)"
       "\x7f"
       R"(\n")",
       R"(string "\u{1}\u{7f}\n")"},
      {R"("a\tb\rc\\")", R"(string "a\tb\rc\\")", R"(string "a\tb\rc\\")"},
      {"[1]", "array", "sequence"},
      {"{}", "object", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = *parse_json_strict(c.json);
    EXPECT_EQ(describe_json_kind(value, kArgumentWords), c.argument_words);
    EXPECT_EQ(describe_json_kind(value, kPluginRecordWords), c.plugin_words);
  }
  EXPECT_EQ(describe_json_kind(Json::array(), kRecordWords), "sequence");
  EXPECT_EQ(describe_json_kind(Json("\x01"), kRecordWords), R"(string "\u0001")");
}

TEST(JsonRead, IntegersAreTheWrongTypeOrTheWrongValue) {
  struct Case {
    std::string json;
    std::int64_t min;
    std::int64_t max;
    std::string answer;  // the number read, or the reason
  };
  constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"0", 0, 65535, "0"},
      {"65535", 0, 65535, "65535"},
      {"65536", 0, 65535, "invalid value: integer `65536`, expected R"},
      {"-1", 0, 65535, "invalid value: integer `-1`, expected R"},
      {"-2147483648", -2147483648LL, 2147483647, "-2147483648"},
      {"-2147483649", -2147483648LL, 2147483647,
       "invalid value: integer `-2147483649`, expected R"},
      {"9223372036854775808", 0, i64_max,
       "invalid value: integer `9223372036854775808`, expected R"},
      {"443.0", 0, 65535, "invalid type: floating point `443.0`, expected R"},
      {R"("80")", 0, 65535, R"(invalid type: string "80", expected R)"},
      {"null", 0, 65535, "invalid type: null, expected R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = *parse_json_strict(c.json);
    auto n = read_signed(value, c.min, c.max, "R", kArgumentWords);
    EXPECT_EQ(n ? std::to_string(*n) : n.error(), c.answer);
    if (c.min == 0) {
      auto u = read_unsigned(value, static_cast<std::uint64_t>(c.max), "R", kArgumentWords);
      EXPECT_EQ(u ? std::to_string(*u) : u.error(), c.answer);
    }
  }
}

// Up to the largest unsigned value: a negative number is still the wrong value, not a huge one.
TEST(JsonRead, UnsignedUpToTheLargestValue) {
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "invalid value: integer `-1`, expected R"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected R"},
  };
  for (const auto& [json, answer] : cases) {
    auto u = read_unsigned(*parse_json_strict(json), u64_max, "R", kArgumentWords);
    EXPECT_EQ(u ? std::to_string(*u) : u.error(), answer) << json;
  }
}

TEST(JsonRead, ArgumentsAreFoundByKeyInAnObjectOnly) {
  const Json args = {{"a", 1}, {"n", nullptr}};
  ASSERT_NE(find_key(args, "a"), nullptr);
  EXPECT_EQ(*find_key(args, "a"), Json(1));
  ASSERT_NE(find_key(args, "n"), nullptr);
  EXPECT_EQ(find_key(args, "b"), nullptr);
  EXPECT_EQ(find_key(Json::array({"a"}), "a"), nullptr);
  EXPECT_EQ(invalid_args("k", "c", missing_key("c", "k")),
            "invalid args `k` for command `c`: command c missing required key k");
}

}  // namespace
}  // namespace brindlemar
