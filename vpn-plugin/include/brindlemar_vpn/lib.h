#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "brindlemar/json.h"
#include "brindlemar_vpn/desktop.h"

namespace brindlemar_vpn {

inline constexpr const char* kPluginName = "vpn";

// One call addressed as "plugin:vpn|<command>"; `respond` is called exactly once.
struct Invocation {
  std::string command;
  brindlemar::Json args;
  std::function<void(std::expected<brindlemar::Json, std::string>)> respond;
};

// Runs a job on the shared async runtime.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Starts one task for each of the seven commands and reports the call as handled; any other
// name is left unhandled (and unanswered) so that the shell rejects it as not found.
bool vpn_invoke_handler(Invocation call, std::shared_ptr<const desktop::Vpn> state,
                        const TaskSpawner& spawn);

// The plugin's setup step: makes the desktop state over the group defaults.
std::shared_ptr<const desktop::Vpn> vpn_plugin_setup(
    std::shared_ptr<desktop::GroupDefaults> defaults);

}  // namespace brindlemar_vpn
