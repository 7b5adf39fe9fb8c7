/*
 * Builds the identity values a subscription request can carry, from command-line tools on macOS
 * and from files under a root folder on Linux. The platform_* functions pick the source by
 * DeviceSources::platform, and resolve_hwid puts the stored identifier ahead of the platform's
 * UUID and of a generated one. Nothing is kept in memory between calls: each call runs its tool or
 * reads its files again, and the identifier persists through its file alone. A missing source
 * turns into an empty string or none, so callers test for that instead of an error.
 */
#include "network/device_identity.h"

#include <brindlemar/text.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <system_error>

#include "sys/paths.h"
#include "sys/private_files.h"
#include "sys/read_file.h"

namespace brindlemar_lib::network {

namespace {

// None means the run gave no result; a tool that ran and printed nothing gives an empty string.
// Bytes that are not UTF-8 are replaced, so the parsers above it get valid text.
std::optional<std::string> tool_output(const sys::ToolPath& tools, std::string_view program,
                                       const std::vector<std::string>& args) {
  auto out = tools.run(std::filesystem::path(program), args);
  if (!out) return std::nullopt;
  return brindlemar::utf8_lossy(out->out);
}

}  // namespace

std::string os_version(const sys::ToolPath& tools) {
  auto out = tool_output(tools, kSwVersPath, {"-productVersion"});
  return out ? std::string(brindlemar::trim_unicode_space(*out)) : std::string();
}

std::string device_model(const sys::ToolPath& tools) {
  auto out = tool_output(tools, kSysctlPath, {"-n", "hw.model"});
  return out ? std::string(brindlemar::trim_unicode_space(*out)) : std::string();
}

std::optional<std::string> parse_ioreg_platform_uuid(std::string_view output) {
  while (!output.empty()) {
    const auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    // The rest is cut off before the line is examined, so each `continue` below moves on to the
    // next line; when no newline is left the rest becomes empty and the loop ends.
    output = lf == std::string_view::npos ? std::string_view() : output.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    const auto start = line.find("= \"");
    if (start == std::string_view::npos) continue;
    // From `"IOPlatformUUID" = "AB-12"` the three characters `= "` are skipped and the text up to
    // the next quote, AB-12, is the value.
    const std::string_view rest = line.substr(start + 3);
    const auto end = rest.find('"');
    if (end == std::string_view::npos) continue;
    const std::string_view value = brindlemar::trim_unicode_space(rest.substr(0, end));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> ioreg_platform_uuid(const sys::ToolPath& tools) {
  auto out = tool_output(tools, kIoregPath, {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!out) return std::nullopt;
  return parse_ioreg_platform_uuid(*out);
}

std::string generated_hwid(std::chrono::system_clock::time_point now, pid_t pid) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A negative count cast to unsigned would wrap to a huge number, hence the clamp to 0.
  const std::uint64_t stamp = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  return "brml-" + brindlemar::hex_number(stamp) + "-" +
         brindlemar::hex_number(static_cast<std::uint64_t>(pid));
}

std::string device_os_name(const DeviceSources& sources) {
  return sources.platform == sys::Platform::macos ? "macOS" : "Linux";
}

std::optional<std::string> linux_machine_uuid(const std::filesystem::path& root) {
  // A file that is missing or fails the check below passes the turn to the next one.
  for (const char* file : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
    auto text = sys::read_file(root / file);
    if (!text) continue;
    const std::string id(brindlemar::trim_unicode_space(*text));
    // 32 hexadecimal digits; "uninitialized" (first boot) and empty files do not count.
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    // The bundle identifier is the HMAC key and the 32 digits, as text, are the message. A change
    // to either gives every machine without a stored identifier a new one.
    constexpr std::string_view kAppKey = sys::kBundleIdentifier;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), id.data(), static_cast<int>(id.size()),
         reinterpret_cast<const unsigned char*>(kAppKey.data()), kAppKey.size(), digest, &size);
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);  // a version 4 UUID
    // The variant bits: the low six bits stay and the top two become binary 10, so 0xFF turns into
    // 0xBF.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    // Half of the 32-byte digest is used: 16 bytes make the 32 digits of a UUID.
    std::string uuid = brindlemar::ascii_upper(
        brindlemar::hex_bytes(std::string_view(reinterpret_cast<const char*>(digest), 16)));
    // Inserted from the back, so that no dash shifts the place of the next one; the groups come
    // out as 8-4-4-4-12.
    for (const std::size_t dash : {20, 16, 12, 8}) uuid.insert(dash, 1, '-');
    return uuid;
  }
  return std::nullopt;
}

std::string linux_os_version(const std::filesystem::path& root) {
  auto text = sys::read_file(root / "etc/os-release");
  // The second file counts when the first cannot be read, not when it merely lacks a name.
  if (!text) text = sys::read_file(root / "usr/lib/os-release");
  if (!text) return "";
  std::string name, version, pretty;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    // Shell-style values: one pair of quotes around; inside double quotes a backslash escapes
    // $ " \ and `, inside single quotes nothing.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      const bool escapes = value.front() == '"';
      std::string inner;
      for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // The bound keeps the closing quote from being taken as escaped: `"a\"b"` gives a"b, while
        // in `"a\"` the backslash stays as text.
        if (escapes && value[i] == '\\' && i + 2 < value.size() &&
            std::string_view("$\"\\`").find(value[i + 1]) != std::string_view::npos) {
          ++i;
        }
        inner += value[i];
      }
      value = inner;
    }
    value = std::string(brindlemar::trim_unicode_space(brindlemar::utf8_lossy(value)));
    // A key that appears twice keeps its last value.
    if (key == "NAME") name = value;
    if (key == "VERSION_ID") version = value;
    if (key == "PRETTY_NAME") pretty = value;
  }
  if (!name.empty() && !version.empty()) return name + " " + version;
  return !pretty.empty() ? pretty : name;
}

std::string linux_device_model(const std::filesystem::path& root) {
  for (const char* file : {"sys/class/dmi/id/product_name", "sys/firmware/devicetree/base/model"}) {
    auto text = sys::read_file(root / file);
    if (!text) continue;
    std::string value = brindlemar::utf8_lossy(*text);
    std::erase(value, '\0');  // the device tree ends its strings with NUL
    value = std::string(brindlemar::trim_unicode_space(value));
    // A blank product name does not count, so the device-tree model still gets its turn.
    if (!value.empty()) return value;
  }
  return "";
}

std::optional<std::string> platform_uuid(const sys::ToolPath& tools, const DeviceSources& sources) {
  if (sources.platform == sys::Platform::macos) return ioreg_platform_uuid(tools);
  return linux_machine_uuid(sources.root);
}

std::string platform_os_version(const sys::ToolPath& tools, const DeviceSources& sources) {
  if (sources.platform == sys::Platform::macos) return os_version(tools);
  return linux_os_version(sources.root);
}

std::string platform_device_model(const sys::ToolPath& tools, const DeviceSources& sources) {
  if (sources.platform == sys::Platform::macos) return device_model(tools);
  return linux_device_model(sources.root);
}

std::string resolve_hwid(const std::expected<std::filesystem::path, std::string>& data_dir,
                         const sys::ToolPath& tools, const DeviceSources& sources) {
  // Kept as a lambda so that tools run and files are read only when no stored identifier can be
  // used.
  auto fresh = [&] {
    if (auto uuid = platform_uuid(tools, sources)) return *uuid;
    return generated_hwid(std::chrono::system_clock::now(), getpid());
  };
  // With no folder nothing is stored, so a generated identifier, which contains the time, differs
  // on the next call.
  if (!data_dir) return fresh();

  const std::filesystem::path file = *data_dir / kHwidFileName;
  // Blank or non-UTF-8 content counts as no identifier and is replaced by the write below.
  if (auto text = sys::read_file(file); text && brindlemar::is_valid_utf8(*text)) {
    const std::string_view trimmed = brindlemar::trim_unicode_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string id = fresh();
  // The file is written only once its folder is there; the result is dropped because the
  // identifier is returned either way.
  if (sys::make_private_dir(*data_dir)) (void)sys::write_private_file(file, id);
  return id;
}

}  // namespace brindlemar_lib::network
