#pragma once

// The program's own diagnostics: one line each on standard error, the text as it is worded where
// it is raised. The program keeps no log file; the output of the cores and of the TUN engine is
// not ours.

#include <string>
#include <string_view>

namespace brindlemar_lib::sys {

// The line as it is written: `text` with every line break in it turned into a space, and one line
// feed.
std::string log_line(std::string_view text);

// Writes log_line(text) to standard error before it returns, unbuffered, so that a line written
// just before the process ends is not lost. Lines of concurrent callers never mix.
void log(std::string_view text);

}  // namespace brindlemar_lib::sys
