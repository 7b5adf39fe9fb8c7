#pragma once

// The one reader of JSON values for command arguments and request records: the value kinds, the
// argument lookup and the reasons a wrong value gets ("invalid type: string \"x\", expected a
// boolean"). The callers differ only in the words they give a value's kind, so those are a table.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "brindlemar/json.h"

namespace brindlemar {

// How a reason names the value it refuses.
struct KindWords {
  std::string_view array;
  std::string_view object;
  // Strings in the escaped form of a debug print (\u{1}) rather than as JSON text (\u0001).
  bool debug_quoted_strings = false;
};

// The command registry's words.
inline constexpr KindWords kArgumentWords{"array", "object", false};
// The record readers' words (connect options, plugin requests).
inline constexpr KindWords kRecordWords{"sequence", "map", false};
inline constexpr KindWords kPluginRecordWords{"sequence", "map", true};

// null, boolean `true`, integer `5`, floating point `1.5`, string "x", then the array or object
// word.
std::string describe_json_kind(const Json& value, const KindWords& words);

// "invalid type: {value}, expected {expected}".
std::string invalid_type(const Json& value, std::string_view expected, const KindWords& words);
// "invalid value: {value}, expected {expected}": the kind is right, the value out of range.
std::string invalid_value(const Json& value, std::string_view expected, const KindWords& words);

// The value of `key` in an argument object; null when `args` is no object or lacks the key.
const Json* find_key(const Json& args, std::string_view key);

// "command {command} missing required key {key}".
std::string missing_key(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

std::expected<std::string, std::string> read_text(const Json& value, const KindWords& words);
std::expected<bool, std::string> read_boolean(const Json& value, const KindWords& words);
std::expected<double, std::string> read_number(const Json& value, std::string_view expected,
                                               const KindWords& words);

// A JSON integer from 0 to `max`; a fraction part (also 5.0) or a text is the wrong type, a
// negative or larger integer the wrong value. `expected` names the range in the reason.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view expected,
                                                        const KindWords& words);
// A JSON integer from `min` to `max`, as read_unsigned.
std::expected<std::int64_t, std::string> read_signed(const Json& value, std::int64_t min,
                                                     std::int64_t max, std::string_view expected,
                                                     const KindWords& words);

// A field of a record: its key, how its value is read into the record being filled (the failure
// is the reason), and whether the record needs it.
struct RecordField {
  std::string_view key;
  std::function<std::expected<void, std::string>(const Json&)> read;
  bool required = false;
};

// Reads `value` into the fields: an object by key (unknown keys skipped, keys visited in sorted
// order so one reason is given), an array by position (trailing fields may be missing, surplus
// elements are refused once the others are read). A missing required field is refused.
// `type_name` is the record's name, e.g. "Fragment".
std::expected<void, std::string> read_record(const Json& value, std::string_view type_name,
                                             std::span<const RecordField> fields,
                                             const KindWords& words);

// "invalid length {length}, expected fewer elements in array".
std::string surplus_elements(std::size_t length);

}  // namespace brindlemar
