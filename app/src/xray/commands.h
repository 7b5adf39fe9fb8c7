#pragma once

#include "registry/registry.h"
#include "registry/state_registry.h"
#include "xray/core.h"
#include "xray/geo.h"

namespace brindlemar_lib::xray {

// start_xray, start_singbox, stop_xray, start_korvantide, stop_korvantide, ensure_geo_assets,
// xray_traffic.
void register_commands(CommandTable& table);

// The record of the started cores, in the data folder (see sys/child_record.h).
inline constexpr std::string_view kChildRecordFile = "children.json";

// Registers XrayState and KorvantideState (the start-up's setup step calls this once).
// `record` notes the started cores for the next run; none keeps no record.
void register_states(StateRegistry& states, std::shared_ptr<sys::ChildRecord> record = nullptr);

// The start-up's step: ends the cores an earlier run recorded and left running (they hold the
// local ports), then registers the states with a record for this run (none without a data
// folder).
void end_stale_cores_and_register_states(const AppEnv& env);

// The exit's step: kills the core child, then the korvantide child, waiting for neither; the
// generation stays as it is.
void kill_children(const AppEnv& env);

// The surroundings of the core supervision and the geo cache, taken from the application.
sys::Sidecars sidecars_of(const AppEnv& env);
CoreEnv core_env(const AppEnv& env);
GeoEnv geo_env(const AppEnv& env);

}  // namespace brindlemar_lib::xray
