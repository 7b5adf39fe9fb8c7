#include "network/device_identity.h"

#include <brindlemar/text.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include "network/unicode_space.h"
#include "sys/private_files.h"

namespace brindlemar_lib::network {

namespace {

std::optional<std::string> tool_output(const sys::ToolPath& tools, std::string_view program,
                                       const std::vector<std::string>& args) {
  auto out = tools.run(std::filesystem::path(program), args);
  if (!out) return std::nullopt;
  return brindlemar::utf8_lossy(out->out);
}

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  }
  return out;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

}  // namespace

std::string os_version(const sys::ToolPath& tools) {
  auto out = tool_output(tools, kSwVersPath, {"-productVersion"});
  return out ? std::string(trim_unicode_space(*out)) : std::string();
}

std::string device_model(const sys::ToolPath& tools) {
  auto out = tool_output(tools, kSysctlPath, {"-n", "hw.model"});
  return out ? std::string(trim_unicode_space(*out)) : std::string();
}

std::optional<std::string> parse_ioreg_platform_uuid(std::string_view output) {
  while (!output.empty()) {
    const auto lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    output = lf == std::string_view::npos ? std::string_view() : output.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("IOPlatformUUID") == std::string_view::npos) continue;
    const auto start = line.find("= \"");
    if (start == std::string_view::npos) continue;
    const std::string_view rest = line.substr(start + 3);
    const auto end = rest.find('"');
    if (end == std::string_view::npos) continue;
    const std::string_view value = trim_unicode_space(rest.substr(0, end));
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
  const std::uint64_t stamp = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  return "brml-" + hex(stamp) + "-" + hex(static_cast<std::uint64_t>(pid));
}

std::string resolve_hwid(const std::expected<std::filesystem::path, std::string>& data_dir,
                         const sys::ToolPath& tools) {
  auto fresh = [&] {
    if (auto uuid = ioreg_platform_uuid(tools)) return *uuid;
    return generated_hwid(std::chrono::system_clock::now(), getpid());
  };
  if (!data_dir) return fresh();

  const std::filesystem::path file = *data_dir / kHwidFileName;
  if (auto text = read_text_file(file); text && brindlemar::is_valid_utf8(*text)) {
    const std::string_view trimmed = trim_unicode_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string id = fresh();
  if (sys::make_private_dir(*data_dir)) (void)sys::write_private_file(file, id);
  return id;
}

}  // namespace brindlemar_lib::network
