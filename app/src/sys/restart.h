#pragma once

#include <string>
#include <vector>

namespace brindlemar_lib::sys {

// Replaces this process with a fresh run of `program` and the same arguments (`args[0]` first).
// Returns only on failure, with the system's reason. Descriptors are close-on-exec or closed
// here, so the new run starts clean.
std::string restart_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace brindlemar_lib::sys
