#pragma once

// What the kernel says of a process, for tests that watch children end.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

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

// Whether a signal sent to the process waits in its pending sets (/proc/PID/status). Once the
// sender has returned from kill(), a signal that ends the process stays there until the process
// is reaped, however soon or late the process acts on it.
inline bool signal_pending(pid_t pid) {
  const std::string status =
      sys::read_file("/proc/" + std::to_string(pid) + "/status").value_or("");
  for (std::string_view set : {"\nSigPnd:", "\nShdPnd:"}) {
    const auto at = status.find(set);
    const auto mask =
        status.find_first_not_of(" \t", at == std::string::npos ? at : at + set.size());
    if (mask == std::string::npos) continue;
    const auto end = status.find('\n', mask);
    if (status.substr(mask, end - mask).find_first_not_of('0') != std::string::npos) return true;
  }
  return false;
}

}  // namespace brindlemar_lib::testing
