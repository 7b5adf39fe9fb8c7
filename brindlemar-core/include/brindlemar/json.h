#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "brindlemar/json_fwd.h"

namespace brindlemar {

// Deepest nesting of arrays and objects that parse_json_strict accepts.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Exactly one JSON value, white space around it allowed. A leading byte-order mark, any NUL byte,
// nesting deeper than kMaxJsonDepth and trailing text are refused; the library alone would accept
// the first three.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Compact text; object keys in byte order. Never throws: invalid UTF-8 in strings becomes U+FFFD.
// A raw_json value inside is written as its text, unchanged.
std::string dump_json(const Json& value);
// The same text; a raw_json value hands its text on without a copy.
std::string dump_json(Json&& value);

// A value that dump_json writes as `compact_json_text` verbatim: for the few answers whose object
// key order is fixed rather than sorted. The text must be one valid, compact JSON document.
Json raw_json(std::string compact_json_text);
bool is_raw_json(const Json& value);

// raw_json of `value` with its keys in the order they were put in (invalid UTF-8 in strings
// becomes U+FFFD): an answer whose key order is fixed, not sorted.
Json raw_json_ordered(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string, quotes included: the bytes dump_json writes for Json(text),
// without building the value. Large texts are escaped in one pass over them.
void append_json_string(std::string& out, std::string_view text);

// For a JSON text written straight into the JSON string that carries it, in one pass: what
// append_json_string writes for `text`, escaped once more as the inside of a string
// (append_json_string_nested), and a piece of JSON text of the writer's own, ASCII, escaped so
// (append_json_text_nested). Between a pair of quotes, the pieces are the JSON string of the text
// they make.
void append_json_string_nested(std::string& out, std::string_view text);
void append_json_text_nested(std::string& out, std::string_view json_text);

// A value that dump_json writes as the JSON string of `text` (the bytes of Json(text)), escaped
// once into the value itself: for answers that are one large text.
Json raw_json_string(std::string_view text);

// Null, false, a number equal to zero and the empty text are blank; everything else, empty
// arrays and objects included, is not.
bool is_blank(const Json& value);

// The object {key: value}, the value moved in: an initializer list would build a temporary pair
// and a copy of the key for each member first.
Json object_of(std::string_view key, Json value);

}  // namespace brindlemar
