#include "brindlemar/json.h"

#include <array>
#include <cstdint>
#include <optional>

#include "brindlemar/text.h"

namespace brindlemar {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The library prefixes its messages with "[json.exception.parse_error.101] "; the user sees the
// rest.
std::string strip_exception_prefix(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Offset of the bracket that opens level kMaxJsonDepth + 1, if any. Counted before parsing because
// every walk over a parsed value (comparison, copy, dump) recurses once per level.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  if (text.starts_with(kBom))
    return std::unexpected("unexpected byte-order mark at line 1 column 1");
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("unexpected NUL byte at offset " + std::to_string(nul));
  }
  if (auto at = too_deep_at(text)) {
    return std::unexpected("JSON nested deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels at offset " + std::to_string(*at));
  }
  try {
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return std::unexpected(strip_exception_prefix(e.what()));
  }
}

namespace {

// Binary values never come from parsing JSON text, so this subtype marks raw_json safely.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;

bool holds_raw(const Json& value) {
  if (is_raw_json(value)) return true;
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holds_raw(item)) return true;
    }
  }
  return false;
}

void dump_into(const Json& value, std::string& out) {
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ':';
      dump_into(item, out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      dump_into(value[i], out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_json(const Json& value) {
  if (!holds_raw(value)) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  dump_into(value, out);
  return out;
}

Json raw_json(std::string compact_json_text) {
  // A pointer range copies in one block; the text's own iterators would go byte by byte.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(compact_json_text.data());
  return Json::binary(Json::binary_t::container_type(bytes, bytes + compact_json_text.size()),
                      kRawJsonSubtype);
}

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kRawJsonSubtype;
}

Json raw_json_ordered(const nlohmann::ordered_json& value) {
  return raw_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

void append_bytes(std::string& out, std::string_view bytes) {
  out.append(bytes);
}
void append_bytes(Json::binary_t::container_type& out, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  out.insert(out.end(), data, data + bytes.size());
}

// `text` as a JSON string into a text or a byte buffer.
template <class Out>
void escape_json_string(Out& out, std::string_view text) {
  // Invalid UTF-8 is rare; the library's own replacement keeps those bytes exactly as dump_json
  // writes them.
  if (!is_valid_utf8(text)) {
    append_bytes(out, Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return;
  }
  static constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
  }();
  static constexpr std::string_view kHex = "0123456789abcdef";
  append_bytes(out, "\"");
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!kEscaped[b]) continue;
    append_bytes(out, text.substr(run, i - run));
    run = i + 1;
    switch (b) {
      case '"':
        append_bytes(out, "\\\"");
        break;
      case '\\':
        append_bytes(out, "\\\\");
        break;
      case '\b':
        append_bytes(out, "\\b");
        break;
      case '\f':
        append_bytes(out, "\\f");
        break;
      case '\n':
        append_bytes(out, "\\n");
        break;
      case '\r':
        append_bytes(out, "\\r");
        break;
      case '\t':
        append_bytes(out, "\\t");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        append_bytes(out, std::string_view(escape, sizeof escape));
      }
    }
  }
  append_bytes(out, text.substr(run));
  append_bytes(out, "\"");
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  escape_json_string(out, text);
}

Json raw_json_string(std::string_view text) {
  Json::binary_t::container_type bytes;
  bytes.reserve(text.size() + text.size() / 8 + 2);
  escape_json_string(bytes, text);
  return Json::binary(std::move(bytes), kRawJsonSubtype);
}

bool is_blank(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    default:
      return false;
  }
}

}  // namespace brindlemar
