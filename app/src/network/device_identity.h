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

#include "sys/platform.h"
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

// Where the identity comes from: macOS's tools, or on Linux the files under `root` ("/" but in
// tests): /etc/machine-id, os-release and DMI.
struct DeviceSources {
  sys::Platform platform = sys::kPlatform;
  std::filesystem::path root = "/";
};

// "macOS" or "Linux": the x-device-os header.
std::string device_os_name(const DeviceSources& sources);

// The machine's identifier derived from /etc/machine-id (else /var/lib/dbus/machine-id), formatted
// like a platform UUID. The machine id itself is confidential to the host, so what leaves it is
// an application-specific keyed hash of it: stable per machine, useless for linking other uses.
std::optional<std::string> linux_machine_uuid(const std::filesystem::path& root);

// os-release (/etc/os-release, else /usr/lib/os-release): NAME and VERSION_ID ("Debian GNU/Linux
// 13"), else PRETTY_NAME, else NAME; empty when there is none.
std::string linux_os_version(const std::filesystem::path& root);

// DMI's product name (/sys/class/dmi/id/product_name), else the device-tree model of boards
// without DMI; empty when neither names one.
std::string linux_device_model(const std::filesystem::path& root);

// The platform's own answers.
std::optional<std::string> platform_uuid(const sys::ToolPath& tools, const DeviceSources& sources);
std::string platform_os_version(const sys::ToolPath& tools, const DeviceSources& sources);
std::string platform_device_model(const sys::ToolPath& tools, const DeviceSources& sources);

// The identifier: the trimmed content of `device_hwid` in `data_dir` when it holds any, else the
// platform UUID or a generated identifier, which is then stored there (when the folder is known).
// Never fails: a folder or file that cannot be written leaves the identifier unsaved.
std::string resolve_hwid(const std::expected<std::filesystem::path, std::string>& data_dir,
                         const sys::ToolPath& tools, const DeviceSources& sources = {});

}  // namespace brindlemar_lib::network
