/*
 * Builds the client's command line, launches the program as a child and keeps its handle in the
 * state's slot. A spawn yields two halves: the handle goes into the slot, where a later kill finds
 * it, and the event stream goes to a watcher job passed to the caller's runner. The two meet again
 * only through the child's end, which finishes the drain.
 */
#include "xray/korvantide.h"

#include "xray/core.h"

namespace brindlemar_lib::xray {

std::vector<std::string> korvantide_command_line(const KorvantideArgs& args) {
  const bool cubic = args.cc == "cubic";
  std::vector<std::string> line = {"-listen",      args.listen,
                                   "-server",      args.server,
                                   "-token",       args.token,
                                   "-max-streams", std::to_string(args.max_streams),
                                   "-cc",          cubic ? "cubic" : "brutal"};
  if (!args.server_name.empty()) {
    line.push_back("-server-name");
    line.push_back(args.server_name);
  }
  // An absent rate and a rate of 0 both leave the flag out, as does cubic, whatever rate was
  // given.
  if (args.brutal_bps && *args.brutal_bps != 0 && !cubic) {
    line.push_back("-brutal-bps");
    line.push_back(std::to_string(*args.brutal_bps));
  }
  return line;
}

void kill_korvantide(KorvantideState& state) {
  state.child.kill();
}

void drain_child_events(sys::EventReceiver events) {
  while (auto event = events.recv()) {
    if (std::holds_alternative<sys::Terminated>(*event)) return;
  }
}

std::expected<void, std::string> start_korvantide(
    const sys::Sidecars& sidecars, KorvantideState& state, const KorvantideArgs& args,
    const std::function<void(std::function<void()>)>& run_detached) {
  // The old client goes first, so a failure further down leaves the slot empty.
  kill_korvantide(state);
  auto command = sidecars.command("korvantide-client");
  if (!command) return std::unexpected("Не найден движок korvantide-client: " + command.error());
  for (auto& a : korvantide_command_line(args)) command->arg(std::move(a));
  auto spawned = command->spawn();
  if (!spawned)
    return std::unexpected("Не удалось запустить korvantide-client: " + spawned.error());
  auto& [events, child] = *spawned;
  // Read before the handle is moved into the slot; the record needs it afterwards.
  const pid_t pid = child.pid();
  state.child.put(std::move(child));
  // std::function accepts only copyable callables, so the receiver is shared to fit into the
  // lambda.
  auto receiver = std::make_shared<sys::EventReceiver>(std::move(events));
  if (run_detached) {
    run_detached(recorded(state.record, *command, pid,
                          [receiver] { drain_child_events(std::move(*receiver)); }));
  }
  return {};
}

}  // namespace brindlemar_lib::xray
