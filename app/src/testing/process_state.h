#pragma once

// What the kernel says of a process, for tests that watch children end.

#include <sys/types.h>

#include <optional>
#include <string>

#include "sys/read_file.h"

namespace brindlemar_lib::testing {

// The state letter of /proc/PID/stat ('R', 'S', 'Z', ...); none once the process is gone. A
// process reaped between the open and the read fails the read with ESRCH: it is gone too.
inline std::optional<char> process_state(pid_t pid) {
  const std::string stat = sys::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Running means there and not yet a zombie.
inline bool process_running(pid_t pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z';
}

}  // namespace brindlemar_lib::testing
