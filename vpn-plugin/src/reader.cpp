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
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

std::expected<void, std::string> read_struct(const Json& payload, std::string_view type_name,
                                             const std::vector<Field>& fields) {
  const std::string struct_name = "struct " + std::string(type_name);
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) {  // sorted keys
      for (const Field& f : fields) {
        if (f.key != key) continue;
        if (auto r = f.read(value); !r) return r;
      }
    }
    for (const Field& f : fields) {
      if (f.required && !payload.contains(std::string(f.key))) {
        return std::unexpected("missing field `" + std::string(f.key) + "`");
      }
    }
    return {};
  }
  if (payload.is_array()) {
    const std::size_t length = payload.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= length) {
        if (fields[i].required) {
          return std::unexpected("invalid length " + std::to_string(i) + ", expected " +
                                 struct_name + " with " + std::to_string(fields.size()) +
                                 " elements");
        }
        break;
      }
      if (auto r = fields[i].read(payload[i]); !r) return r;
    }
    if (length > fields.size()) {
      return std::unexpected("invalid length " + std::to_string(length) +
                             ", expected fewer elements in array");
    }
    return {};
  }
  return std::unexpected(invalid_type(payload, struct_name));
}

}  // namespace brindlemar_vpn::reader
