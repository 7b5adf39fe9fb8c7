#include "brindlemar/json.h"

#include <gtest/gtest.h>

namespace brindlemar {
namespace {

// The library's own compact text, the reference dump_json must match byte for byte.
std::string library_dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(ParseJsonStrict, AcceptsOneValueWithSurroundingWhiteSpace) {
  auto v = parse_json_strict(" \n\t{\"a\": [1, 2.5, \"x\", null, true]} \r\n");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["a"][1].get<double>(), 2.5);
  EXPECT_TRUE((*v)["a"][0].is_number_unsigned());
  EXPECT_TRUE((*v)["a"][1].is_number_float());
}

TEST(ParseJsonStrict, RejectsWhatTheLibraryAloneWouldAccept) {
  struct Case {
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"bom", "\xEF\xBB\xBF{}"},
      {"nul then text", std::string("{}\0garbage", 10)},
      {"nul inside", std::string("{\"a\":\0 1}", 9)},
      {"trailing text", "{} x"},
      {"two values", "1 2"},
      {"empty", ""},
      {"blank", "  \n"},
      {"comment", "{} // c"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_strict(c.text);
    EXPECT_FALSE(v.has_value()) << c.name;
    if (!v) {
      EXPECT_FALSE(v.error().empty()) << c.name;
      EXPECT_FALSE(v.error().starts_with("[json.exception")) << c.name << ": " << v.error();
    }
  }
}

// Every walk over a parsed value recurses per level, so deep nesting is refused before parsing.
TEST(ParseJsonStrict, NestingLimit) {
  const auto nested = [](std::size_t levels, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"60000 arrays", nested(60000, "[", "]"), false},
      {"257 arrays", nested(257, "[", "]"), false},
      {"257 objects", nested(257, "{\"a\":", "}").replace(257 * 5, 0, "1"), false},
      {"256 arrays", nested(256, "[", "]"), true},
      {"256 objects", nested(256, "{\"a\":", "}").replace(256 * 5, 0, "1"), true},
      {"brackets in strings", "[\"" + nested(300, "[", "}") + "\\\"{\"]", true},
  };
  for (const auto& c : cases) {
    auto v = parse_json_strict(c.text);
    EXPECT_EQ(v.has_value(), c.accepted) << c.name;
    if (!c.accepted && !v) {
      EXPECT_NE(v.error().find("deeper than 256"), std::string::npos) << c.name;
    }
  }
}

TEST(DumpJson, KeysInByteOrderCompact) {
  Json j = Json::object();
  j["a"] = 1;
  j["\xC3\xA9"] = 2;  // é
  j["_"] = 3;
  j["Z"] = 4;
  EXPECT_EQ(dump_json(j), "{\"Z\":4,\"_\":3,\"a\":1,\"\xC3\xA9\":2}");
}

TEST(DumpJson, InvalidUtf8BecomesReplacementCharacter) {
  Json j = Json::array({std::string("a\xFF"
                                    "b"),
                        std::string("\xC3")});
  EXPECT_EQ(dump_json(j),
            "[\"a\xEF\xBF\xBD"
            "b\",\"\xEF\xBF\xBD\"]");
}

// dump_json writes documents itself; every kind of value, and text in keys as in values, comes out
// as the library writes it.
TEST(DumpJson, SameBytesAsTheLibrary) {
  const char* const texts[] = {
      R"({"b":{"z":[],"a":{}},"a":[1,-1,0,-0,9223372036854775807,-9223372036854775808,
          18446744073709551615],"c":[true,false,null,""]})",
      R"([1.5,-0.0,100.0,1e300,5e-324,-2.5e-7,0.1,123456789012345678901234567890])",
      R"({"k\"e\\y\n":"v\u0001\u001f\u007f","\u00e9":"\ud83d\ude00","":{"":[[]]}})",
      R"([[[[{"deep":[{"x":[1,[2,[3]]]}]}]]]])",
  };
  for (const char* text : texts) {
    const Json value = Json::parse(text);
    EXPECT_EQ(dump_json(value), library_dump(value)) << text;
  }
  Json odd = Json::object();
  odd["bad key \xFF"] = std::string("bad value \xC3");
  odd["binary"] = Json::binary({1, 2}, 7);
  odd["list"] = Json::array({Json::binary({3}), std::string("\xE2\x82"), 2});
  EXPECT_EQ(dump_json(odd), library_dump(odd));
}

TEST(DumpJson, RawJsonKeepsItsOwnKeyOrderAnywhere) {
  const Json raw = raw_json(R"({"status":401,"body":"x"})");
  EXPECT_TRUE(is_raw_json(raw));
  EXPECT_FALSE(is_raw_json(Json::binary({1, 2})));
  EXPECT_EQ(dump_json(raw), R"({"status":401,"body":"x"})");
  Json outer = {{"b", Json::array({raw, 1})}, {"a", raw}};
  EXPECT_EQ(dump_json(outer),
            R"({"a":{"status":401,"body":"x"},"b":[{"status":401,"body":"x"},1]})");
  Json handed_on = raw;
  EXPECT_EQ(dump_json(std::move(handed_on)), R"({"status":401,"body":"x"})");
  // Parsed JSON of the same shape is a plain array.
  const Json parsed = parse_json_strict(R"([[],"x"])").value();
  EXPECT_FALSE(is_raw_json(parsed));
  EXPECT_EQ(dump_json(Json(parsed)), R"([[],"x"])");
}

// The library's own string dump is the reference for every byte: short escapes, \u00xx for the
// other control characters, DEL and non-ASCII as themselves, invalid UTF-8 replaced.
TEST(JsonStringText, SameBytesAsTheLibrary) {
  const std::string cases[] = {
      "",
      "plain vless://host:443?type=tcp#name/with/slashes",
      std::string("\0\x01\x07\x08\x09\x0A\x0B\x0C\x0D\x1B\x1F\x20\x7F", 13),
      "quote \" backslash \\ both \\\"",
      "\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 \xEF\xBF\xBD",
      "lone \xFF byte",
      "cut \xE2\x82",
      "surrogate \xED\xA0\x80 overlong \xC0\xAF",
      "\"",
  };
  for (const auto& text : cases) {
    std::string out = "prefix:";
    append_json_string(out, text);
    EXPECT_EQ(out, "prefix:" + library_dump(Json(text))) << library_dump(Json(text));
    EXPECT_EQ(dump_json(Json::array({raw_json_string(text), 1})),
              "[" + library_dump(Json(text)) + ",1]")
        << library_dump(Json(text));
    // The JSON string of a document, written in one pass from its pieces.
    std::string nested = "\"";
    append_json_text_nested(nested, "{\"a\":[");
    append_json_string_nested(nested, text);
    append_json_text_nested(nested, ",null]}");
    nested += '"';
    EXPECT_EQ(nested, library_dump(Json(library_dump(Json{{"a", Json::array({text, nullptr})}}))))
        << library_dump(Json(text));
  }
}

// Long runs are passed eight bytes at a time: every byte that needs an escape, and its neighbours
// that do not, at every place in such a word and across two of them.
TEST(JsonStringText, EscapesAnywhereInALongRun) {
  const char bytes[] = {'"', '\\', '\n', '\x1f', '\0', '\x20', '\x7f', '!', '#', '[', ']'};
  for (const char c : bytes) {
    for (std::size_t at = 0; at < 17; ++at) {
      const std::string text = std::string(at, 'a') + c + "\xc3\xa9" + std::string(9, 'b') + c;
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, library_dump(Json(text))) << "byte " << int(c) << " at " << at;
      std::string nested;
      append_json_string_nested(nested, text);
      EXPECT_EQ("\"" + nested + "\"", library_dump(Json(library_dump(Json(text)))))
          << "byte " << int(c) << " at " << at;
    }
  }
}

TEST(IsBlank, Table) {
  const std::pair<Json, bool> cases[] = {
      {nullptr, true},
      {false, true},
      {0, true},
      {0u, true},
      {0.0, true},
      {-0.0, true},
      {"", true},
      {true, false},
      {1, false},
      {-1, false},
      {0.5, false},
      {"0", false},
      {Json::array(), false},
      {Json::object(), false},
      {" ", false},
  };
  for (const auto& [value, blank] : cases) EXPECT_EQ(is_blank(value), blank) << value.dump();
}

}  // namespace
}  // namespace brindlemar
