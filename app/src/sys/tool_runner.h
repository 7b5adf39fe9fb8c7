#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindlemar_lib::sys {

// Where system tools (networksetup, route, ping, ps, PlistBuddy, osascript, ...) are found.
// Production uses the platform's absolute paths; tests point `override_dir` at fakes, and a tool
// found there wins over the production path.
class ToolPath {
 public:
  ToolPath() = default;
  explicit ToolPath(std::filesystem::path override_dir) : override_dir_(std::move(override_dir)) {}

  // The executable to run for `production_path` (for example "/usr/sbin/networksetup").
  std::filesystem::path resolve(const std::filesystem::path& production_path) const;

  const std::optional<std::filesystem::path>& override_dir() const { return override_dir_; }

 private:
  std::optional<std::filesystem::path> override_dir_;
};

struct ToolOutput {
  std::optional<int> exit_code;  // absent when the tool was ended by a signal
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0; }
};

// Runs `program` with separate arguments (never through a shell), with standard input closed,
// and waits for it. Fails with the spawn error's text when the program cannot be started.
std::expected<ToolOutput, std::string> run_tool(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

}  // namespace brindlemar_lib::sys
