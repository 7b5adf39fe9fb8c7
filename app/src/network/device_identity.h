#pragma once

// The device identity that subscription requests carry: a stable identifier (the platform UUID,
// else a generated one) kept in the file `device_hwid`, the OS version and the model name.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sys/tool_runner.h"

namespace brindlemar_lib::network {

inline constexpr std::string_view kHwidFileName = "device_hwid";

// The platform's tool locations; a ToolPath's override folder wins over them.
inline constexpr std::string_view kSwVersPath = "/usr/bin/sw_vers";
inline constexpr std::string_view kSysctlPath = "/usr/sbin/sysctl";
inline constexpr std::string_view kIoregPath = "/usr/sbin/ioreg";

// `sw_vers -productVersion`, trimmed; empty when the tool cannot run or prints nothing.
std::string os_version(const sys::ToolPath& tools);

// `sysctl -n hw.model`, trimmed; empty when the tool cannot run or prints nothing.
std::string device_model(const sys::ToolPath& tools);

// The IOPlatformUUID of `ioreg -rd1 -c IOPlatformExpertDevice`; none when ioreg cannot run or
// names no usable value.
std::optional<std::string> ioreg_platform_uuid(const sys::ToolPath& tools);

// The value of the first line of `output` that names IOPlatformUUID with a quoted, non-blank value.
std::optional<std::string> parse_ioreg_platform_uuid(std::string_view output);

// "brml-{nanoseconds since the epoch, hex}-{pid, hex}"; 0 for a clock before the epoch.
std::string generated_hwid(std::chrono::system_clock::time_point now, pid_t pid);

// The identifier: the trimmed content of `device_hwid` in `data_dir` when it holds any, else the
// platform UUID or a generated identifier, which is then stored there (when the folder is known).
// Never fails: a folder or file that cannot be written leaves the identifier unsaved.
std::string resolve_hwid(const std::expected<std::filesystem::path, std::string>& data_dir,
                         const sys::ToolPath& tools);

}  // namespace brindlemar_lib::network
