#pragma once

// A small reader of JSON values into request structs: objects by key, arrays by position, with
// the shared value readers' reasons in the record words.

#include <cstdint>
#include <expected>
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

using Field = brindlemar::RecordField;

// brindlemar::read_record with the plugin's words. `type_name` is the struct's name, e.g.
// "WriteWidgetRequest".
std::expected<void, std::string> read_struct(const Json& payload, std::string_view type_name,
                                             const std::vector<Field>& fields);

}  // namespace brindlemar_vpn::reader
