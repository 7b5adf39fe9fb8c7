/*
 * Connects the vpn plugin to the host's plugin interface and chooses where its group defaults
 * live. make_vpn_plugin sets up the state once, and every call then shares it along with one
 * spawner. The defaults are kept in a file when a suite folder is known, otherwise in memory.
 */
#include "lib/vpn_plugin.h"

#include <brindlemar_vpn/lib.h>

#include "registry/blocking.h"
#include "sys/private_files.h"

namespace brindlemar_lib {

namespace vpn = brindlemar_vpn;

PluginHandler make_vpn_plugin(std::shared_ptr<vpn::desktop::GroupDefaults> defaults,
                              std::shared_ptr<Runtime> runtime) {
  auto state = vpn::vpn_plugin_setup(std::move(defaults));
  // Holding the shared pointer by value keeps the Runtime object alive as long as any copy of the
  // handler exists.
  vpn::TaskSpawner spawn = [runtime](std::function<void()> job) {
    spawn_blocking(*runtime, std::move(job));
  };
  return [state, spawn](PluginCall call) {
    vpn::Invocation invocation{std::move(call.command), std::move(call.args),
                               [respond = call.respond](std::expected<Json, std::string> answer) {
                                 respond(std::move(answer));
                               }};
    return vpn::vpn_invoke_handler(std::move(invocation), state, spawn);
  };
}

std::shared_ptr<vpn::desktop::FileGroupDefaults> group_defaults_in(
    const std::filesystem::path& suite_dir) {
  return std::make_shared<vpn::desktop::FileGroupDefaults>(
      suite_dir, [](const std::filesystem::path& file, std::string_view bytes) {
        // The folder must exist before the file is written; if creating it fails, the write is
        // skipped and the result is false.
        return sys::make_private_dir(file.parent_path()).has_value() &&
               sys::write_private_file(file, bytes).has_value();
      });
}

std::shared_ptr<vpn::desktop::GroupDefaults> system_group_defaults() {
  if (auto dir = vpn::desktop::FileGroupDefaults::default_suite_dir()) {
    return group_defaults_in(*dir);
  }
  auto none = std::make_shared<vpn::desktop::MemoryGroupDefaults>();
  none->available = false;  // no home folder: nothing can be stored, which is no error
  return none;
}

}  // namespace brindlemar_lib
