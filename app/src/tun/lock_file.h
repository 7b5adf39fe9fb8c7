#pragma once

// Where the TUN lock lives and how the program reads it and the engine's pid file. The lock sits in
// a folder only the user can write, so no other local user can plant or swap it; and nothing that
// stands at either name (a FIFO, a device, a link) can make a reader wait: tun_status answers on
// the main thread.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "registry/app_env.h"
#include "sys/paths.h"

namespace brindlemar_lib::tun {

// The lock's folder: $XDG_RUNTIME_DIR when it is a folder of the user's own that nobody else can
// write, else the application data folder (which the TUN start makes private).
std::expected<std::filesystem::path, std::string> lock_dir(
    const sys::EnvLookup& env, const std::expected<std::filesystem::path, std::string>& data_dir);
std::expected<std::filesystem::path, std::string> lock_dir(const AppEnv& app);

// The lock file of the program's environment, if its folder is known.
std::optional<std::filesystem::path> lock_file(const AppEnv& app);

// At most `limit` bytes of `file` when it is a regular file owned by `owner`; none otherwise.
// Opened without following a link and without waiting, and judged before anything is read.
std::optional<std::string> read_small_file(const std::filesystem::path& file, uid_t owner,
                                           std::size_t limit = 64);

}  // namespace brindlemar_lib::tun
