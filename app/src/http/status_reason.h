#pragma once

// The standard reason phrase beside a status code, for messages the user reads.

#include <string>

namespace brindlemar_lib::http {

// "404 Not Found"; the bare number for a code without a standard reason phrase.
std::string status_with_reason(long status);

}  // namespace brindlemar_lib::http
