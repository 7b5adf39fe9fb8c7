#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/wait_clock.h"
#include "sys/platform.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::tun {

// Managed state: the launch generation of this run; the first launch is 1.
struct TunGeneration {
  std::atomic<std::uint64_t> value{0};
};

inline constexpr const char* kLockFileName = "brindlemar_tun.lock";
inline constexpr const char* kLogFileName = "brindlemar_sb.log";
inline constexpr const char* kConfigFileName = "singbox-tun.json";
inline constexpr const char* kOsascript = "/usr/bin/osascript";
inline constexpr const char* kPkexec = "/usr/bin/pkexec";
inline constexpr const char* kRootShell = "/bin/sh";
inline constexpr const char* kPs = "/bin/ps";
inline constexpr const char* kPrompt = "BRINDLEMAR запускает VPN-туннель (TUN-режим)";

// What the TUN commands need of the program; tests swap every piece.
struct TunEnv {
  // The lock's folder, one only the user can write (see lock_file.h), or why there is none.
  std::expected<std::filesystem::path, std::string> lock_dir = std::unexpected(std::string());
  // The folder root keeps the engine's pid file, log and copies in: root's own, readable by the
  // user, never writable by them (see default_root_dir).
  std::filesystem::path root_dir;
  // The digest that stands in for root ownership of the engine (see engine_trust.h).
  std::optional<std::string> pinned_engine_sha256;
  std::expected<std::filesystem::path, std::string> app_data_dir = std::unexpected(std::string());
  std::optional<std::filesystem::path> program_dir;  // the folder of the program's own executable
  sys::ToolPath tools;
  // Emits an event with a null payload ("xray://exited", "tun://auth-failed").
  std::function<void(const std::string& event)> emit;
  // Runs a job on the runtime's blocking pool; the job may run for hours.
  std::function<void(std::function<void()>)> spawn_blocking;
  // The pauses of the waits for the engine to end (the start's and the stop's).
  WaitClock clock;
  // The program's generation counter; outlives every launch.
  TunGeneration* generation = nullptr;
  // Whose administrator prompt runs the root script: osascript on macOS, polkit's pkexec on Linux.
  sys::Platform platform = sys::kPlatform;
  // Where pkexec is looked for when the tool path has no fake of it.
  std::filesystem::path pkexec = kPkexec;
};

// The prompt that runs the root script with administrator rights, as one command line.
struct PromptCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  // The document root runs, handed down the prompt's input ahead of the lifeline.
  std::string input;
};

// macOS: osascript -e <AppleScript>; Linux: pkexec /bin/sh -c <script>. Both return only when the
// script has ended, and fail (pkexec: 126 dismissed, 127 refused) when the prompt does.
PromptCommand prompt_command(const TunEnv& env, std::string_view script);

std::filesystem::path lock_path(const std::filesystem::path& lock_dir);
// The pid file the root script writes into `root_dir`.
std::filesystem::path pid_path(const std::filesystem::path& root_dir, std::uint64_t generation);

// /run/brindlemar-<uid> (/var/run on macOS): a fixed place under a root-owned folder, so that the
// program finds the engine's files without being told and the user cannot plant anything there.
std::filesystem::path default_root_dir();

// One single-quoted shell word that the shell reads back as exactly `text`.
std::string shell_quote(std::string_view text);

// The sing-box executable next to the program: "sing-box", "sing-box.exe", else the first entry
// of the folder named exactly like a sing-box build ("sing-box-<suffix>").
std::optional<std::filesystem::path> singbox_bin(
    const std::optional<std::filesystem::path>& program_dir);

// Whether an engine that root started for this user runs: a pid file of root's in `root_dir`
// names a live process named like the engine. Another account's process of that name, or the
// proxy-mode engine, is no launch of ours and holds up neither the start nor the stop.
bool tun_proc_running(const TunEnv& env);

struct RootScript {
  std::string singbox;  // the engine the program checked, links resolved
  std::string singbox_sha256;
  bool check_owner = true;  // root checks the engine's ownership again (not for a pinned digest)
  std::string config;
  std::string config_sha256;
  std::string root_dir;
  std::string lock_file;
  std::uint64_t generation = 0;
  std::size_t config_size = 0;  // what root reads of the document, no more
};

// The one-line POSIX shell script that runs as root for as long as the lock holds `generation`.
std::string build_root_script(const RootScript& params);

// The AppleScript that runs `script` behind the administrator prompt.
std::string build_apple_script(std::string_view script);

// Both run on the blocking pool (ps and the file operations block) and pause as timer waits.
asio::awaitable<std::expected<void, std::string>> start_tun(TunEnv env, std::string config_json);
asio::awaitable<void> stop_tun(TunEnv env);
bool tun_status(const TunEnv& env);

// Waits for the prompt and the root script, then reports how the launch ended.
void tun_launch_task(const TunEnv& env, const PromptCommand& prompt, std::uint64_t generation);

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace brindlemar_lib::tun
