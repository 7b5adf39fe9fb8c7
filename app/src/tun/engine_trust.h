#pragma once

// Which engine root may run: one that only root can change (the file and every folder up to "/"
// owned by root and writable by nobody else, sticky folders allowed), or one whose SHA-256 equals
// the digest the package pinned at build time.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace brindlemar_lib::tun {

// The digest of the engine the package ships (build option BRINDLEMAR_TUN_ENGINE_SHA256), if any.
std::optional<std::string> pinned_engine_sha256();

enum class EngineTrust { root_owned, pinned };

struct TrustedEngine {
  std::filesystem::path path;  // links resolved: what root copies
  std::string sha256;
  EngineTrust trust = EngineTrust::root_owned;
};

// Reads and judges `engine`. Fails with a text that names the engine and the fix.
std::expected<TrustedEngine, std::string> check_engine(const std::filesystem::path& engine,
                                                       const std::optional<std::string>& pinned);

// Why `path` (a file, or a folder on its way up) can be changed by someone other than root, or
// none when it cannot.
std::optional<std::string> writable_by_others(const std::filesystem::path& path);

}  // namespace brindlemar_lib::tun
