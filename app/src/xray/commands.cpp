/*
 * Connects named commands, the start-up step and the exit step to the functions that run the proxy
 * cores and the geo cache. Handlers take what those functions need from AppEnv and turn their
 * results into an Answer, with null for a success that has no value. The children live in two
 * registered states which the start, stop and exit code share. At start-up the cores of an earlier
 * run are ended before these states are registered.
 */
#include "xray/commands.h"

#include "registry/blocking.h"
#include "xray/korvantide.h"
#include "xray/traffic.h"

namespace brindlemar_lib::xray {

namespace fs = std::filesystem;

// An unknown sidecar folder does not fail here: its error travels inside the Sidecars value.
sys::Sidecars sidecars_of(const AppEnv& env) {
  if (env.sidecar_dir) return sys::Sidecars(*env.sidecar_dir);
  return sys::Sidecars(std::unexpected(env.sidecar_dir.error()));
}

namespace {

// The lambda holds a copy of the folder or its error, so it does not depend on env staying alive,
// and an error reaches whoever calls it.
std::function<std::expected<fs::path, std::string>()> data_dir_of(const AppEnv& env) {
  return [dir = env.data_dir] { return dir; };
}

GeoLocations geo_locations_of(const AppEnv& env) {
  std::optional<fs::path> resources;
  // An empty path must become "none": joined with assets/geo it would give a relative path, looked
  // up in the working directory.
  if (!env.resource_dir.empty()) resources = env.resource_dir;
  return default_geo_locations(std::move(resources));
}

// Runs a job that follows a child for as long as it lasts on the blocking pool; none without the
// runtime.
std::function<void(std::function<void()>)> on_blocking_pool(const AppEnv& env) {
  if (!env.runtime) return nullptr;
  // The returned function owns a share of the runtime, so it can be called after env is gone.
  return [runtime = env.runtime](std::function<void()> job) {
    spawn_blocking(*runtime, std::move(job));
  };
}

Answer null_or(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

// On the blocking pool, where the file writes and the test run block; the pauses of the waits hold
// no thread. A plain function, not a lambda: the coroutine owns copies of what it uses.
asio::awaitable<Answer> start_core_command(std::shared_ptr<Runtime> runtime, CoreEnv env,
                                           XrayState& state, std::string config_json,
                                           std::optional<std::string> asset_dir, Engine engine) {
  // Named: g++ 12 (registry/runtime.h).
  auto start =
      start_core(std::move(env), state, std::move(config_json), std::move(asset_dir), engine);
  // An asio awaitable starts suspended, so creating it above has not stopped the old core yet. The
  // state goes in by reference and has to stay in place until the start is done.
  auto started = co_await run_blocking(*runtime, std::move(start));
  co_return null_or(started);
}

}  // namespace

CoreEnv core_env(const AppEnv& env) {
  CoreEnv core;
  core.run_detached = on_blocking_pool(env);
  core.sidecars = sidecars_of(env);
  core.app_data_dir = data_dir_of(env);
  core.geo = geo_locations_of(env);
  // Captures the events object rather than env, because the exit watcher calls this long after the
  // start command has answered. Without events the exit passes silently.
  core.emit_exited = [events = env.events] {
    if (events) events->emit("xray://exited", Json(nullptr));
  };
  return core;
}

GeoEnv geo_env(const AppEnv& env) {
  GeoEnv geo;
  geo.app_data_dir = data_dir_of(env);
  geo.geo = geo_locations_of(env);
  geo.client.env = env.environment;
  return geo;
}

// Both states share one record, so the children of either are noted in the same place.
void register_states(StateRegistry& states, std::shared_ptr<sys::ChildRecord> record) {
  states.manage<XrayState>().record = record;
  states.manage<KorvantideState>().record = std::move(record);
}

void end_stale_cores_and_register_states(const AppEnv& env) {
  std::shared_ptr<sys::ChildRecord> record;
  // Without a data folder the record stays null: no earlier core is ended, and this run notes
  // none.
  if (env.data_dir) {
    record = std::make_shared<sys::ChildRecord>(*env.data_dir / kChildRecordFile);
    // Comes before the states receive the record, so a core started by this run cannot be among
    // those ended here.
    record->end_recorded();
  }
  register_states(*env.states, std::move(record));
}

void kill_children(const AppEnv& env) {
  if (!env.states) return;
  if (auto* core = env.states->try_get<XrayState>()) core->child.kill();
  if (auto* korvantide = env.states->try_get<KorvantideState>()) korvantide->child.kill();
}

// Both start commands use the same XrayState, and start_core begins by killing the child in it, so
// starting one engine ends the other.
void register_commands(CommandTable& table) {
  table.task("start_xray", [](const AppEnv& env, const Args& args) {
    return start_core_command(env.runtime, core_env(env), env.states->manage<XrayState>(),
                              args.text("configJson"), args.optional_text("assetDir"), kXray);
  });
  table.task("start_singbox", [](const AppEnv& env, const Args& args) {
    return start_core_command(env.runtime, core_env(env), env.states->manage<XrayState>(),
                              args.text("configJson"), std::nullopt, kSingBox);
  });
  table.blocking("stop_xray", [](const AppEnv& env, const Args&) -> Answer {
    // Also advances the generation, so the watcher takes this end as wanted and emits no exit
    // event.
    kill_core(env.states->manage<XrayState>());
    return Json(nullptr);
  });
  table.blocking("start_korvantide", [](const AppEnv& env, const Args& args) -> Answer {
    // Filled by position: several neighbours are texts, so swapping two of them would still
    // compile and pass the wrong values.
    const KorvantideArgs params{args.text("server"),        args.text("token"),
                                args.text("serverName"),    args.text("cc"),
                                args.count32("maxStreams"), args.optional_count64("brutalBps"),
                                args.text("listen")};
    return null_or(start_korvantide(sidecars_of(env), env.states->manage<KorvantideState>(), params,
                                    on_blocking_pool(env)));
  });
  table.blocking("stop_korvantide", [](const AppEnv& env, const Args&) -> Answer {
    kill_korvantide(env.states->manage<KorvantideState>());
    return Json(nullptr);
  });
  table.blocking("ensure_geo_assets", [](const AppEnv& env, const Args& args) -> Answer {
    auto folder = ensure_geo_assets(geo_env(env), args.optional_text("geoipUrl"),
                                    args.optional_text("geositeUrl"));
    if (!folder) return std::unexpected(folder.error());
    return Json(*folder);
  });
  table.blocking("xray_traffic", [](const AppEnv& env, const Args& args) -> Answer {
    auto traffic = xray_traffic(sidecars_of(env), args.port("apiPort"));
    if (!traffic) return std::unexpected(traffic.error());
    return Json::array({(*traffic)[0], (*traffic)[1]});
  });
}

}  // namespace brindlemar_lib::xray
