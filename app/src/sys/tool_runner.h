#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sys/spawn.h"

namespace brindlemar_lib::sys {

// How long a run of a tool may last; none for a run that lasts as long as what it starts.
using RunLimit = std::optional<std::chrono::milliseconds>;
inline constexpr RunLimit kNoRunLimit = std::nullopt;
// Every tool that answers a question or changes a setting ends well within this.
inline constexpr std::chrono::milliseconds kToolRunLimit{30000};

struct ToolOutput;

// Where system tools (networksetup, route, ping, ps, PlistBuddy, osascript, ...) are found.
// Production uses the platform's absolute paths; tests point `override_dir` at fakes, and a tool
// found there wins over the production path.
class ToolPath {
 public:
  ToolPath() = default;
  explicit ToolPath(std::filesystem::path override_dir,
                    std::chrono::milliseconds limit = kToolRunLimit)
      : override_dir_(std::move(override_dir)), limit_(limit) {}

  // The executable to run for `production_path` (for example "/usr/sbin/networksetup").
  std::filesystem::path resolve(const std::filesystem::path& production_path) const;

  const std::optional<std::filesystem::path>& override_dir() const { return override_dir_; }
  // The limit of each run through run() (shorter in tests of hung tools).
  std::chrono::milliseconds limit() const { return limit_; }

  // Runs the tool for `production_path` within limit().
  std::expected<ToolOutput, std::string> run(const std::filesystem::path& production_path,
                                             const std::vector<std::string>& args) const;

 private:
  std::optional<std::filesystem::path> override_dir_;
  std::chrono::milliseconds limit_ = kToolRunLimit;
};

// What a run to completion collected.
struct ToolOutput {
  std::optional<int> exit_code;  // absent when the tool was ended by a signal
  std::optional<int> signal;     // the signal that ended it, if any
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0; }
};

// The tool's standard input: /dev/null, or a lifeline, a pipe whose write end only this run holds
// and writes nothing to but ToolSpawn::lifeline_bytes. The tool, and whatever it hands its input
// on to, sees the lifeline end once the run is over or the program has ended, however it ended
// (kill -9 included).
enum class ToolInput { none, lifeline };

// How a tool is started besides its arguments and input: variables set over the inherited
// environment, and whether it is tied to the program (see sys/spawn.h).
struct ToolSpawn {
  std::vector<std::pair<std::string, std::string>> env;
  Lifetime lifetime = Lifetime::independent;
  Tie tie = platform_tie(kPlatform);
  // Written to the lifeline as the tool reads them, before it is held open: a channel to the tool
  // that nothing but the program can have written. Dropped when the tool stops reading.
  std::string lifeline_bytes;
};

// Runs `program` with separate arguments (never through a shell), with standard input closed
// (or a lifeline), and waits for it. Fails with the spawn error's text when the program cannot be
// started, and with did_not_finish's text when it outlives `limit` (it is killed then). Once the
// tool has ended, a descendant that keeps its output open holds nothing back.
std::expected<ToolOutput, std::string> run_tool(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                RunLimit limit = kToolRunLimit,
                                                ToolInput input = ToolInput::none,
                                                const ToolSpawn& how = {});

// "NAME did not finish within N ms": the failure of a run that outlived its limit.
std::string did_not_finish(const std::filesystem::path& program, std::chrono::milliseconds limit);

}  // namespace brindlemar_lib::sys
