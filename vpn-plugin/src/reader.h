#pragma once

// A small reader of JSON values into request structs: objects by key, arrays by position, with
// the shared value readers' reasons in the record words.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindlemar/json_read.h"

namespace brindlemar_vpn::reader {

using brindlemar::Json;

std::expected<std::optional<std::string>, std::string> optional_text(const Json& v);
std::expected<std::string, std::string> text(const Json& v);
std::expected<bool, std::string> boolean(const Json& v);
std::expected<std::int32_t, std::string> int32(const Json& v);
std::expected<std::int64_t, std::string> int64(const Json& v);
std::expected<double, std::string> float64(const Json& v);
std::expected<std::vector<std::int64_t>, std::string> int64_list(const Json& v);

struct Field {
  std::string_view key;
  // Reads the value into the struct being filled; the failure is the reason.
  std::function<std::expected<void, std::string>(const Json&)> read;
  bool required = false;
};

// Reads `payload` into the fields: an object by key (unknown keys skipped, keys visited in
// sorted order so one reason is given), an array by position (trailing fields may be missing,
// surplus elements are refused). `type_name` is the struct's name, e.g. "WriteWidgetRequest".
std::expected<void, std::string> read_struct(const Json& payload, std::string_view type_name,
                                             const std::vector<Field>& fields);

}  // namespace brindlemar_vpn::reader
