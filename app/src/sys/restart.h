#pragma once

#include <string>
#include <vector>

namespace brindlemar_lib::sys {

// Replaces this process with a fresh run of `program`, named as this run is (`args[0]`, this
// run's command line). The rest of the command line is not passed on: it asked this run for
// something to do once (the deep link that started it), which the new run must not do again.
// Returns only on failure, with the system's reason. Descriptors are close-on-exec or closed
// here, so the new run starts clean.
std::string restart_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace brindlemar_lib::sys
