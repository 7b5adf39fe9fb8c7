#pragma once

#include <optional>
#include <string>

namespace brindlemar_lib::shell {

// The start benchmark's probe of the first readable frame. The benchmark's timer starts the
// program with kFrameProbeVariable naming an inherited socket; only then does the page find a
// message handler called kFrameProbeHandler, and its message writes kFrameProbeLine to the
// socket. Without the variable the page has no such handler and nothing changes.
inline constexpr const char* kFrameProbeVariable = "BRINDLEMAR_FRAME_PROBE_FD";
inline constexpr const char* kFrameProbeHandler = "brindlemarFrameProbe";
inline constexpr const char* kFrameProbeLine = "frame\n";

// The descriptor `variable` (the value of kFrameProbeVariable) names: a decimal number above the
// standard streams that is open in this process. It is marked close-on-exec, so that no child of
// the program holds the timer's socket. Null otherwise.
std::optional<int> take_frame_probe(const std::optional<std::string>& variable);

// Writes kFrameProbeLine to `fd` without raising SIGPIPE when the timer is gone.
void report_frame(int fd);

}  // namespace brindlemar_lib::shell
