/*
 * Works out the folders that commands use from an environment lookup, optional overrides and the
 * executable's location; a folder that cannot be found becomes a stored error or an empty path.
 */
#include "registry/app_env.h"

#include <system_error>

namespace brindlemar_lib {

std::expected<std::filesystem::path, std::string> executable_dir() {
  auto exe = sys::own_executable();
  if (!exe) return std::unexpected("cannot determine the executable's location: " + exe.error());
  return exe->parent_path();
}

AppEnv make_app_env(sys::EnvLookup env, const AppEnvOptions& options) {
  AppEnv app;
  app.data_dir = sys::app_data_dir(env);
  if (options.tools_dir) {
    app.tools = sys::ToolPath(*options.tools_dir);
    app.sidecar_dir = *options.tools_dir;
  } else {
    app.sidecar_dir = executable_dir();
  }
  auto tmp = env("TMPDIR");
  // An empty TMPDIR counts as unset.
  app.temp_dir = tmp && !tmp->empty() ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp");
  if (options.resource_dir) {
    app.resource_dir = *options.resource_dir;
  } else if (auto exe = executable_dir()) {
    app.resource_dir = *exe;
  }
  // Moved last, because the lookups above still call `env`.
  app.environment = std::move(env);
  return app;
}

}  // namespace brindlemar_lib
