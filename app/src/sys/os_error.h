#pragma once

#include <string>

namespace brindlemar_lib::sys {

// The system's text for the error number `code` with the number after it, as the interface shows
// a failed file operation: "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace brindlemar_lib::sys
