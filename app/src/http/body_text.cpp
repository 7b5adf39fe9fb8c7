/*
 * Turns the bytes of a body into UTF-8 text. The charset parameter is cut out of the content type,
 * mapped to an encoding name and handed to decode_as with the body. The overload that takes an
 * rvalue moves the string out when nothing needs converting, and otherwise falls back on the
 * copying overload.
 */
#include "http/body_text.h"

#include <brindlemar/text.h>

#include "http/header_syntax.h"
#include "http/text_encoding.h"

namespace brindlemar_lib::http {

using brindlemar::equals_ignore_ascii_case;

namespace {

// Walks the parameters from one semicolon to the next. For `text/html; Charset="utf-8"` the name
// matches in either case, the quotes are cut off, and the answer is utf-8.
std::optional<std::string> charset_of(std::string_view content_type) {
  // media-type *( ";" name "=" value ), value a token or a quoted string
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const auto next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos &&
        equals_ignore_ascii_case(trim_ows(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_ows(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // An empty value counts as no charset, and the search goes on to later parameters.
      if (!value.empty()) return std::string(value);
    }
    // `next` counts from pos + 1: in "a/b;x=1;charset=utf-8", pos 3 and next 3 give 7, the second
    // semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

}  // namespace

// A byte-order mark decides and is dropped; otherwise the label of the charset parameter, read as
// the web reads it, and UTF-8 for none or one it does not know.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return brindlemar::utf8_lossy(body.substr(3));
  if (body.starts_with("\xFE\xFF")) return decode_as("utf-16be", body.substr(2));
  if (body.starts_with("\xFF\xFE")) return decode_as("utf-16le", body.substr(2));
  std::optional<std::string_view> encoding;
  std::optional<std::string> charset;
  if (content_type) charset = charset_of(*content_type);
  if (charset) encoding = encoding_for_label(*charset);
  return decode_as(encoding.value_or("utf-8"), body);
}

std::string decode_body_text(std::string&& body, std::optional<std::string_view> content_type) {
  const bool byte_order_mark = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") ||
                               body.starts_with("\xFE\xFF");
  std::optional<std::string_view> encoding;
  std::optional<std::string> charset;
  if (content_type) charset = charset_of(*content_type);
  if (charset) encoding = encoding_for_label(*charset);
  const bool utf8 = !encoding || *encoding == "utf-8";
  // A UTF-8 mark is itself valid UTF-8, so without the first test it would stay in the text.
  if (!byte_order_mark && utf8 && brindlemar::is_valid_utf8(body)) return std::move(body);
  return decode_body_text(std::string_view(body), content_type);
}

}  // namespace brindlemar_lib::http
