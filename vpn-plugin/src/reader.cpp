#include "reader.h"

#include <cstdio>
#include <limits>

namespace brindlemar_vpn::reader {

namespace {

// Text as a debug-quoted literal: "a\"b\n".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string integer_text(const Json& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                : std::to_string(v.get<std::int64_t>());
}

}  // namespace

std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + integer_text(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + quoted(value.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + unexpected(value) + ", expected " + std::string(expected);
}

std::expected<std::optional<std::string>, std::string> optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

std::expected<std::string, std::string> text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> boolean(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::int64_t, std::string> int64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::int32_t, std::string> int32(const Json& v) {
  if (!v.is_number_integer()) return std::unexpected(invalid_type(v, "i32"));
  const bool fits = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <=
                              static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                        : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits)
    return std::unexpected("invalid value: integer `" + integer_text(v) + "`, expected i32");
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

std::expected<double, std::string> float64(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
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
