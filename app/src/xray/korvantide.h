#pragma once

// The korvantide transport client as a supervised child in KorvantideState's slot.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/child_process.h"
#include "xray/state.h"

namespace brindlemar_lib::xray {

struct KorvantideArgs {
  std::string server;  // address:port
  std::string token;
  std::string server_name;  // empty: no -server-name
  std::string cc;           // exactly "cubic", else brutal
  std::uint32_t max_streams = 0;
  std::optional<std::uint64_t> brutal_bps;
  std::string listen;  // 127.0.0.1:10820
};

// The client's command line: 10, 12 or 14 arguments.
std::vector<std::string> korvantide_command_line(const KorvantideArgs& args);

// Stops a running client, then starts a new one whose output `run_detached` drains without
// waiting for it (on the blocking pool); without it the output is discarded.
std::expected<void, std::string> start_korvantide(
    const sys::Sidecars& sidecars, KorvantideState& state, const KorvantideArgs& args,
    const std::function<void(std::function<void()>)>& run_detached = {});

void kill_korvantide(KorvantideState& state);

// Reads and discards every event until the termination or the end of the stream.
void drain_child_events(sys::EventReceiver events);

}  // namespace brindlemar_lib::xray
