#pragma once

// Xray's traffic counters of the outbound tagged "proxy", through the core's statistics interface.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "brindlemar/json.h"
#include "sys/child_process.h"

namespace brindlemar_lib::xray {

using Traffic = std::array<std::uint64_t, 2>;  // uplink, downlink

// The two counters from the statistics JSON; 0 for each one missing or unreadable.
Traffic read_traffic(const brindlemar::Json& stats);

// Runs `xray api statsquery --server=127.0.0.1:PORT` and reads its answer.
std::expected<Traffic, std::string> xray_traffic(const sys::Sidecars& sidecars,
                                                 std::uint16_t api_port);

}  // namespace brindlemar_lib::xray
