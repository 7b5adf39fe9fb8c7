/*
 * Resolves the folders the program keeps its data and settings in, and the path of its own
 * executable. The folder lookups read variables through the function they are given, so the caller
 * decides which environment counts. Data and configuration folders try their XDG variable first,
 * then a path below the home folder, and pass on its error when there is none.
 */
#include "sys/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace brindlemar_lib::sys {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminating null byte, which a string_view does not promise, hence the copy.
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
  };
}

std::expected<std::filesystem::path, std::string> home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings lie in `buffer`, so the path is built from them before it goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::unexpected(std::string("Could not determine the home directory"));
}

std::expected<std::filesystem::path, std::string> app_data_dir(const EnvLookup& env) {
  // Only an absolute value counts: "/data" gives /data/com.brindlemar.app, while "data" falls
  // through to the home folder.
  if (auto data = env("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/') {
    return std::filesystem::path(*data) / kBundleIdentifier;
  }
  auto home = home_dir(env);
  if (!home) return std::unexpected(home.error());
  return *home / ".local/share" / kBundleIdentifier;
}

std::expected<std::filesystem::path, std::string> config_home(const EnvLookup& env) {
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && config->front() == '/') {
    return std::filesystem::path(*config);
  }
  auto home = home_dir(env);
  if (!home) return std::unexpected(home.error());
  return *home / ".config";
}

std::expected<std::filesystem::path, std::string> own_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  if (self.empty()) return std::unexpected(std::string("empty path"));
  return self;
}

}  // namespace brindlemar_lib::sys
