#include "brindlemar/json.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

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

// A raw value is the pair [marker, text]: the text held as a JSON string value, so that it moves in
// and out without a copy, behind a binary marker, which no parsed JSON holds.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;

const std::string& raw_text(const Json& value) {
  return value[1].get_ref<const std::string&>();
}

void write_json(const Json& value, std::string& out);

}  // namespace

std::string dump_json(const Json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

std::string dump_json(Json&& value) {
  if (is_raw_json(value)) return std::move(value[1].get_ref<std::string&>());
  return dump_json(std::as_const(value));
}

Json raw_json(std::string compact_json_text) {
  return Json::array({Json::binary({}, kRawJsonSubtype), Json(std::move(compact_json_text))});
}

bool is_raw_json(const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[1].is_string()) return false;
  const Json& marker = value[0];
  return marker.is_binary() && marker.get_binary().has_subtype() &&
         marker.get_binary().subtype() == kRawJsonSubtype;
}

Json raw_json_ordered(const nlohmann::ordered_json& value) {
  return raw_json(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace {

constexpr std::string_view kHex = "0123456789abcdef";

// The bytes a JSON string writes for `b` where it must be escaped: the library's short escapes,
// \u00xx for the other control characters.
std::string_view escape_of(unsigned char b, std::array<char, 6>& buffer) {
  switch (b) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      buffer = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
      return {buffer.data(), buffer.size()};
  }
}

constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// The first byte at or after `from` that a JSON string escapes, or the end. Subscription bodies
// hold few: runs without one are passed eight bytes at a time. A word with such a byte is then
// read byte by byte.
std::size_t next_escaped(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Non-zero when a byte of `w` is below `n` (at most 0x80).
  const auto any_below = [](std::uint64_t w, std::uint64_t n) {
    return (w - kOnes * n) & ~w & kHigh;
  };
  while (from + 8 <= text.size()) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + from, sizeof w);
    if (any_below(w, 0x20) | any_below(w ^ (kOnes * '"'), 1) | any_below(w ^ (kOnes * '\\'), 1)) {
      break;
    }
    from += 8;
  }
  while (from < text.size() && !kEscaped[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

// `text` as the inside of a JSON string (no quotes), valid UTF-8 only. Nested, each escape is
// itself escaped once more: the bytes that text reads as inside a JSON string around it.
void append_escaped(std::string& out, std::string_view text, bool nested) {
  std::size_t run = 0;  // start of the bytes not yet copied
  std::array<char, 6> buffer{};
  for (std::size_t i = next_escaped(text, 0); i < text.size(); i = next_escaped(text, i + 1)) {
    out.append(text.substr(run, i - run));
    run = i + 1;
    const std::string_view escape = escape_of(static_cast<unsigned char>(text[i]), buffer);
    if (nested) {
      append_escaped(out, escape, false);  // the escape itself, escaped once more
    } else {
      out.append(escape);
    }
  }
  out.append(text.substr(run));
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  std::array<char, 24> digits;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

// `text` as a JSON string, quotes included, plain or nested as append_escaped writes it.
void escape_json_string(std::string& out, std::string_view text, bool nested) {
  // Invalid UTF-8 is rare; the library's own replacement keeps those bytes exactly as dump_json
  // writes them.
  if (!is_valid_utf8(text)) {
    const std::string plain =
        Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (nested) {
      append_escaped(out, plain, false);
    } else {
      out += plain;
    }
    return;
  }
  const std::string_view quote = nested ? "\\\"" : "\"";
  out.append(quote);
  append_escaped(out, text, nested);
  out.append(quote);
}

// Plain ASCII needs neither the UTF-8 check nor an escape: most texts of a document are such.
bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || kEscaped[b]) return false;
  }
  return true;
}

// A text of a document as a JSON string, as escape_json_string writes it.
void append_text(std::string& out, std::string_view text) {
  if (is_plain_ascii(text)) {
    out += '"';
    out.append(text);
    out += '"';
  } else {
    escape_json_string(out, text, false);
  }
}

// The library's compact dump, written here for the kinds a document is made of: its serializer
// hands every byte through a virtual call. Floating-point numbers and binary values keep the
// library's own text.
void write_json(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::string:
      append_text(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      if (is_raw_json(value)) {
        out += raw_text(value);
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        write_json(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_text(out, key);
        out += ':';
        write_json(item, out);
      }
      out += '}';
      return;
    }
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  escape_json_string(out, text, false);
}

void append_json_string_nested(std::string& out, std::string_view text) {
  escape_json_string(out, text, true);
}

void append_json_text_nested(std::string& out, std::string_view json_text) {
  append_escaped(out, json_text, false);
}

Json raw_json_string(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 8 + 2);
  escape_json_string(bytes, text, false);
  return raw_json(std::move(bytes));
}

Json object_of(std::string_view key, Json value) {
  Json object = Json::object();
  object[std::string(key)] = std::move(value);
  return object;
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
