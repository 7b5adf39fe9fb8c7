/*
 * Turns JSON values into typed C++ values and words the error text when a value does not fit. The
 * read_ functions test the JSON type first and return either the value or a message from
 * invalid_type or invalid_value, which describe the offending value through describe_json_kind.
 * read_record runs a list of field readers over an object or an array and stops at the first
 * failure. No state is kept between calls; the caller's KindWords decides how strings, arrays and
 * objects are named.
 */
#include "brindlemar/json_read.h"

#include <cstdio>

namespace brindlemar {

namespace {

std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  // The loop variable must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be
  // negative, pass the c < 0x20 test and be escaped instead of copied.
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

}  // namespace

std::string describe_json_kind(const Json& value, const KindWords& words) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump_json(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump_json(value) + "`";
    case Json::value_t::string:
      return "string " + (words.debug_quoted_strings ? debug_quoted(value.get<std::string>())
                                                     : dump_json(value));
    case Json::value_t::array:
      return std::string(words.array);
    case Json::value_t::object:
      return std::string(words.object);
    // Binary and discarded values, which have no JSON literal form, end up here.
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected, const KindWords& words) {
  std::string text = "invalid type: " + describe_json_kind(value, words) + ", expected ";
  return text.append(expected);
}

std::string invalid_value(const Json& value, std::string_view expected, const KindWords& words) {
  std::string text = "invalid value: " + describe_json_kind(value, words) + ", expected ";
  return text.append(expected);
}

// The pointer refers into args, so it is valid only while args lives unchanged. A key whose value
// is null gives a non-null pointer, which lets callers tell it from an absent key.
const Json* find_key(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::expected<std::string, std::string> read_text(const Json& value, const KindWords& words) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", words));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_boolean(const Json& value, const KindWords& words) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean", words));
  return value.get<bool>();
}

// Integers are accepted as well and converted, so those beyond 2^53 may be rounded.
std::expected<double, std::string> read_number(const Json& value, std::string_view expected,
                                               const KindWords& words) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, expected, words));
  return value.get<double>();
}

// A value that is not an integer is an invalid type, an integer out of range an invalid value.
// With max 255, 2.0 gives the first message and both 256 and -1 give the second.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view expected,
                                                        const KindWords& words) {
  // Unsigned storage is tested first because is_number_integer is true for it too; reading a
  // number above INT64_MAX as int64_t would turn it negative.
  if (value.is_number_unsigned()) {
    if (const auto n = value.get<std::uint64_t>(); n <= max) return n;
  } else if (!value.is_number_integer()) {
    return std::unexpected(invalid_type(value, expected, words));
  } else if (const auto n = value.get<std::int64_t>();
             n >= 0 && static_cast<std::uint64_t>(n) <= max) {
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_value(value, expected, words));
}

std::expected<std::int64_t, std::string> read_signed(const Json& value, std::int64_t min,
                                                     std::int64_t max, std::string_view expected,
                                                     const KindWords& words) {
  if (value.is_number_unsigned()) {
    // A negative max cast to unsigned would become huge and let any n pass, hence the sign test
    // before the cast.
    if (const auto n = value.get<std::uint64_t>();
        max >= 0 && n <= static_cast<std::uint64_t>(max)) {
      return static_cast<std::int64_t>(n);
    }
  } else if (!value.is_number_integer()) {
    return std::unexpected(invalid_type(value, expected, words));
  } else if (const auto n = value.get<std::int64_t>(); n >= min && n <= max) {
    return n;
  }
  return std::unexpected(invalid_value(value, expected, words));
}

std::string surplus_elements(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

// In an object, fields are matched by name and unknown keys are ignored; in an array they are
// matched by position. Readers that ran before a failure are not undone.
std::expected<void, std::string> read_record(const Json& value, std::string_view type_name,
                                             std::span<const RecordField> fields,
                                             const KindWords& words) {
  const std::string record_name = "struct " + std::string(type_name);
  if (value.is_object()) {
    // A bad value is reported before a missing field, since the required check comes after this
    // loop. With several bad values, the first key in sort order gives the message.
    for (const auto& [key, element] : value.items()) {  // sorted keys
      for (const RecordField& f : fields) {
        if (f.key != key) continue;
        if (auto r = f.read(element); !r) return r;
        break;
      }
    }
    for (const RecordField& f : fields) {
      if (f.required && !value.contains(std::string(f.key))) {
        return std::unexpected("missing field `" + std::string(f.key) + "`");
      }
    }
    return {};
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= length) {
        if (fields[i].required) {
          // Here i equals length, so one element for three required fields reads "invalid length
          // 1, expected struct X with 3 elements".
          return std::unexpected("invalid length " + std::to_string(i) + ", expected " +
                                 record_name + " with " + std::to_string(fields.size()) +
                                 " elements");
        }
        break;
      }
      if (auto r = fields[i].read(value[i]); !r) return r;
    }
    // Surplus elements are checked last, so a bad element among the known fields is reported
    // first.
    if (length > fields.size()) return std::unexpected(surplus_elements(length));
    return {};
  }
  return std::unexpected(invalid_type(value, record_name, words));
}

}  // namespace brindlemar
