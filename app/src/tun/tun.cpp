#include "tun/tun.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "brindlemar/text.h"
#include "sys/os_error.h"
#include "sys/private_files.h"
#include "tun/config_check.h"
#include "tun/engine_trust.h"
#include "tun/lock_file.h"
#include "tun/root_script_template.h"

namespace brindlemar_lib::tun {

namespace fs = std::filesystem;

namespace {

// The lock as the user wrote it; none when it is missing or anything but the user's own file.
std::optional<std::string> read_lock(const TunEnv& env) {
  if (!env.lock_dir) return std::nullopt;
  return read_small_file(lock_path(*env.lock_dir), geteuid());
}

void drop_lock(const TunEnv& env) {
  std::error_code ignored;
  if (env.lock_dir) fs::remove(lock_path(*env.lock_dir), ignored);
}

// Whether the lock file still names `generation` (white space around it ignored).
bool owns_mode(const TunEnv& env, std::uint64_t generation) {
  auto text = read_lock(env);
  return text && brindlemar::trim(*text) == std::to_string(generation);
}

// Up to `attempts` checks, each followed by a pause of 120 ms while an engine still runs.
asio::awaitable<void> wait_for_engine_end(const TunEnv& env, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (!tun_proc_running(env)) co_return;
    // Named: g++ 12 (registry/runtime.h).
    auto paused = pause(env.clock, std::chrono::milliseconds(120));
    co_await std::move(paused);
  }
}

std::string path_text(const fs::path& p) {
  return brindlemar::utf8_lossy(p.string());
}

std::string engine_missing_text(const std::optional<fs::path>& program_dir) {
  if (!program_dir) return "sing-box не найден";
  return "sing-box не найден: " + path_text(*program_dir / "sing-box");
}

std::string pkexec_missing_text(const fs::path& pkexec) {
  return "TUN-режим не запущен: не найден pkexec (" + path_text(pkexec) +
         "), через который система спрашивает пароль администратора. Установите пакет pkexec: "
         "sudo apt install pkexec";
}

}  // namespace

fs::path lock_path(const fs::path& lock_dir) {
  return lock_dir / kLockFileName;
}

fs::path pid_path(const fs::path& root_dir, std::uint64_t generation) {
  return root_dir / ("brindlemar_tun_" + std::to_string(generation) + ".pid");
}

fs::path default_root_dir() {
#ifdef __APPLE__
  const fs::path base = "/var/run";
#else
  const fs::path base = "/run";
#endif
  return base / ("brindlemar-" + std::to_string(getuid()));
}

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<fs::path> singbox_bin(const std::optional<fs::path>& program_dir) {
  if (!program_dir) return std::nullopt;
  std::error_code ec;
  for (const char* name : {"sing-box", "sing-box.exe"}) {
    if (fs::exists(*program_dir / name, ec)) return *program_dir / name;
  }
  fs::directory_iterator it(*program_dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Only a build of the engine itself ("sing-box-1.9", "sing-box-darwin-arm64"), never
    // whatever else merely starts with the name.
    const std::string name = brindlemar::utf8_lossy(it->path().filename().string());
    if (name.starts_with("sing-box-") && name.size() > 9 && it->is_regular_file(ec))
      return it->path();
  }
  return std::nullopt;
}

namespace {

// Whether `pid` is a live process named like the engine ("sing-box", or a build's longer name).
bool names_engine(const sys::ToolPath& tools, std::uint32_t pid) {
  auto ps = tools.run(kPs, {"-p", std::to_string(pid), "-o", "comm="});
  if (!ps || !ps->success()) return false;
  const std::string command(brindlemar::trim(brindlemar::utf8_lossy(ps->out)));
  if (command.empty()) return false;
  const std::string name = fs::path(command).filename().string();
  return name.size() >= 8 && name.starts_with("sing-box");
}

// The engine a pid file names: root's own file, in root's folder.
std::optional<std::uint32_t> recorded_engine(const fs::path& pid_file) {
  auto text = read_small_file(pid_file, 0);
  if (!text) return std::nullopt;
  return brindlemar::parse_unsigned<std::uint32_t>(brindlemar::trim(*text));
}

}  // namespace

bool tun_proc_running(const TunEnv& env) {
  std::error_code ec;
  fs::directory_iterator it(env.root_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Only the pid files ("brindlemar_tun_<generation>.pid"), of any generation: a launch of an
    // earlier run of the program may still be ending.
    const std::string name = it->path().filename().string();
    constexpr std::string_view prefix = "brindlemar_tun_", suffix = ".pid";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string_view generation = std::string_view(name).substr(
        prefix.size(), name.size() - std::min(name.size(), prefix.size() + suffix.size()));
    if (generation.empty() || generation.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    if (auto pid = recorded_engine(it->path()); pid && names_engine(env.tools, *pid)) return true;
  }
  return false;
}

std::string build_root_script(const RootScript& p) {
  // The script lives in root_script.sh, which the build joins into one line. Its marks take
  // these values: "$BM_NAME", quotes and all, one quoted word; $BM_NAME the text as it is. What
  // a value holds is never read for marks.
  const std::pair<std::string_view, std::string> values[] = {
      {"\"$BM_SINGBOX\"", shell_quote(p.singbox)},
      {"\"$BM_SINGBOX_SHA256\"", shell_quote(p.singbox_sha256)},
      {"\"$BM_CONFIG\"", shell_quote(p.config)},
      {"\"$BM_CONFIG_SHA256\"", shell_quote(p.config_sha256)},
      {"\"$BM_ROOT_DIR\"", shell_quote(p.root_dir)},
      {"\"$BM_LOCK_FILE\"", shell_quote(p.lock_file)},
      {"$BM_CHECK_OWNER", p.check_owner ? "1" : "0"},
      {"$BM_CONFIG_SIZE", std::to_string(p.config_size)},
      {"$BM_GENERATION", std::to_string(p.generation)},
      {"$BM_LOG_FILE", kLogFileName},
  };
  std::string s;
  std::string_view rest = kRootScriptTemplate;
  for (auto at = rest.find("$BM_"); at != std::string_view::npos; at = rest.find("$BM_")) {
    auto begin = at;
    auto end = std::min(rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 1),
                        rest.size());
    if (at > 0 && rest[at - 1] == '"' && end < rest.size() && rest[end] == '"') {
      --begin;
      ++end;
    }
    const std::string_view mark = rest.substr(begin, end - begin);
    const auto value = std::find_if(std::begin(values), std::end(values),
                                    [&](const auto& v) { return v.first == mark; });
    s += rest.substr(0, begin);
    s += value != std::end(values) ? std::string_view(value->second) : mark;
    rest = rest.substr(end);
  }
  s += rest;
  return s;
}

std::string build_apple_script(std::string_view script) {
  std::string escaped;
  for (char c : script) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else {
      escaped += c;
    }
  }
  return "do shell script \"" + escaped + "\" with prompt \"" + kPrompt +
         "\" with administrator privileges";
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return brindlemar::hex_bytes(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// g++ 12's false new/delete mismatch in coroutine frames (registry/runtime.h).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<std::expected<void, std::string>> start_tun(TunEnv env, std::string config_json) {
  using Result = std::expected<void, std::string>;
  const std::uint64_t generation = env.generation->value.fetch_add(1) + 1;
  if (!env.app_data_dir) co_return Result(std::unexpected(env.app_data_dir.error()));
  const fs::path config = *env.app_data_dir / kConfigFileName;
  // Root runs this document: a refused one is not stored either.
  if (auto checked = check_tun_config(config_json); !checked) co_return checked;
  if (auto made = sys::make_private_dir(config.parent_path()); !made) {
    co_return Result(std::unexpected(made.error().message()));
  }
  if (auto w = sys::write_private_file(config, config_json); !w) {
    co_return Result(std::unexpected(sys::os_error_text(w.error().value())));
  }

  auto singbox = singbox_bin(env.program_dir);
  if (!singbox) co_return Result(std::unexpected(engine_missing_text(env.program_dir)));
  auto engine = check_engine(*singbox, env.pinned_engine_sha256);
  if (!engine) co_return Result(std::unexpected(engine.error()));
  // Without polkit's prompt the launch could only fail later, after the interface's whole wait.
  if (env.platform != sys::Platform::macos) {
    const fs::path pkexec = prompt_command(env, "").program;
    if (access(pkexec.c_str(), X_OK) != 0) {
      co_return Result(std::unexpected(pkexec_missing_text(pkexec)));
    }
  }

  if (!env.lock_dir) co_return Result(std::unexpected(env.lock_dir.error()));
  const fs::path lock = lock_path(*env.lock_dir);
  if (tun_proc_running(env)) {
    drop_lock(env);
    co_await wait_for_engine_end(env, 60);
  }
  // Replaced, never written through: whatever stands at the name is not followed.
  if (auto w = sys::write_private_file(lock, std::to_string(generation)); !w) {
    co_return Result(std::unexpected(sys::os_error_text(w.error().value())));
  }

  RootScript params;
  params.singbox = path_text(engine->path);
  params.singbox_sha256 = engine->sha256;
  params.check_owner = engine->trust == EngineTrust::root_owned;
  params.config = path_text(config);
  params.config_sha256 = sha256_hex(config_json);
  params.config_size = config_json.size();
  params.root_dir = path_text(env.root_dir);
  params.lock_file = path_text(lock);
  params.generation = generation;
  PromptCommand prompt = prompt_command(env, build_root_script(params));
  prompt.input = std::move(config_json);
  env.spawn_blocking(
      [env, prompt = std::move(prompt), generation] { tun_launch_task(env, prompt, generation); });
  co_return Result();
}

asio::awaitable<void> stop_tun(TunEnv env) {
  drop_lock(env);
  co_await wait_for_engine_end(env, 40);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

PromptCommand prompt_command(const TunEnv& env, std::string_view script) {
  if (env.platform == sys::Platform::macos) {
    return {env.tools.resolve(kOsascript), {"-e", build_apple_script(script)}, {}};
  }
  // pkexec runs a program, not a script: the same script goes to the root shell as one argument.
  return {env.tools.resolve(env.pkexec), {kRootShell, "-c", std::string(script)}, {}};
}

void tun_launch_task(const TunEnv& env, const PromptCommand& prompt, std::uint64_t generation) {
  // The administrator prompt's run lasts as long as the engine it starts: no limit, or every
  // TUN connection would be dropped at it.
  sys::ToolSpawn how;
  how.lifeline_bytes = prompt.input;
  auto ran =
      sys::run_tool(prompt.program, prompt.args, sys::kNoRunLimit, sys::ToolInput::lifeline, how);
  if (!owns_mode(env, generation)) return;  // stopped, or taken over by a newer launch
  drop_lock(env);
  env.emit(ran && !ran->success() ? "tun://auth-failed" : "xray://exited");
}

bool tun_status(const TunEnv& env) {
  auto lock = read_lock(env);
  if (!lock) return false;
  auto generation = brindlemar::parse_unsigned<std::uint64_t>(brindlemar::trim(*lock));
  if (!generation) return false;
  auto pid = recorded_engine(pid_path(env.root_dir, *generation));
  return pid && names_engine(env.tools, *pid);
}

}  // namespace brindlemar_lib::tun
