#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text encodings as the web reads a charset label: the WHATWG Encoding Standard's label table and
// its decoders (ICU's converters for the legacy ones), every fault replaced by U+FFFD.
namespace brindlemar_lib::http {

// The encoding's name ("windows-1252", "utf-8", "replacement" and so on) for a label, with ASCII
// white space trimmed and ASCII letter case ignored; none for a label the table does not hold.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// `bytes` decoded from `encoding` (a name that encoding_for_label answers) to UTF-8. A byte-order
// mark is not looked at here.
std::string decode_as(std::string_view encoding, std::string_view bytes);

}  // namespace brindlemar_lib::http
