#include "brindlemar/json.h"

namespace brindlemar {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The library prefixes its messages with "[json.exception.parse_error.101] "; the user sees the rest.
std::string strip_exception_prefix(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  if (text.starts_with(kBom)) return std::unexpected("unexpected byte-order mark at line 1 column 1");
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected("unexpected NUL byte at offset " + std::to_string(nul));
  }
  try {
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Json::exception& e) {
    return std::unexpected(strip_exception_prefix(e.what()));
  }
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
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
