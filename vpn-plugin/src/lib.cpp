/*
 * Routes a call to the VPN commands: a known name is answered later, inside a spawned job, while
 * another name returns false with its responder untouched.
 */
#include "brindlemar_vpn/lib.h"

#include "brindlemar_vpn/commands.h"

namespace brindlemar_vpn {

bool vpn_invoke_handler(Invocation call, std::shared_ptr<const desktop::Vpn> state,
                        const TaskSpawner& spawn) {
  if (!is_vpn_command(call.command)) return false;
  // The job owns the call and a share of the state, so both outlive this function.
  spawn([call = std::move(call), state = std::move(state)]() mutable {
    call.respond(run_vpn_command(call.command, call.args, *state));
  });
  return true;
}

std::shared_ptr<const desktop::Vpn> vpn_plugin_setup(
    std::shared_ptr<desktop::GroupDefaults> defaults) {
  return std::make_shared<const desktop::Vpn>(desktop::Vpn{std::move(defaults)});
}

}  // namespace brindlemar_vpn
