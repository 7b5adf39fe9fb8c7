/*
 * Turns JSON values into C++ values or into a reason text, passing one set of record words to the
 * shared readers so that the reasons are worded alike. Each value reader handles a single value,
 * and read_struct applies a table of such fields to a whole payload.
 */
#include "reader.h"

#include <limits>

namespace brindlemar_vpn::reader {

namespace {

constexpr const brindlemar::KindWords& kWords = brindlemar::kPluginRecordWords;

std::string invalid_type(const Json& value, std::string_view expected) {
  return brindlemar::invalid_type(value, expected, kWords);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> optional_text(const Json& v) {
  // JSON null counts as no text, while an empty string stays a present, empty value.
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

std::expected<std::string, std::string> text(const Json& v) {
  return brindlemar::read_text(v, kWords);
}

std::expected<bool, std::string> boolean(const Json& v) {
  return brindlemar::read_boolean(v, kWords);
}

std::expected<std::int64_t, std::string> int64(const Json& v) {
  return brindlemar::read_signed(v, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max(), "i64", kWords);
}

std::expected<std::int32_t, std::string> int32(const Json& v) {
  auto n = brindlemar::read_signed(v, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max(), "i32", kWords);
  if (!n) return std::unexpected(std::move(n.error()));
  // The cast loses nothing, because read_signed has already refused values outside the 32-bit
  // range, such as 3000000000.
  return static_cast<std::int32_t>(*n);
}

std::expected<double, std::string> float64(const Json& v) {
  return brindlemar::read_number(v, "f64", kWords);
}

std::expected<std::vector<std::int64_t>, std::string> int64_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto n = int64(item);
    // The first bad item ends the read and its reason stands for the whole list: [1,2.5] fails on
    // 2.5, and the 1 already read is dropped.
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

std::expected<void, std::string> read_struct(const Json& payload, std::string_view type_name,
                                             const std::vector<Field>& fields) {
  return brindlemar::read_record(payload, type_name, fields, kWords);
}

}  // namespace brindlemar_vpn::reader
