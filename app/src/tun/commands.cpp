#include "tun/commands.h"

#include <asio/post.hpp>
#include <thread>

#include "tun/engine_trust.h"
#include "tun/tun.h"
#include "registry/runtime.h"

namespace brindlemar_lib::tun {

namespace {

TunEnv tun_env(const AppEnv& app) {
  TunEnv env;
  env.temp_dir = app.temp_dir;
  env.root_dir = default_root_dir();
  env.pinned_engine_sha256 = pinned_engine_sha256();
  env.app_data_dir = app.data_dir;
  if (app.sidecar_dir) env.program_dir = *app.sidecar_dir;
  env.tools = app.tools;
  env.platform = app.platform;
  env.emit = [events = app.events](const std::string& name) { events->emit(name, nullptr); };
  env.spawn_blocking = [runtime = app.runtime](std::function<void()> job) {
    asio::post(runtime->blocking_pool(), std::move(job));
  };
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.generation = &app.states->manage<TunGeneration>();
  return env;
}

}  // namespace

void register_commands(CommandTable& table) {
  table.blocking("start_tun", [](const AppEnv& app, const Args& args) -> Answer {
    // The launch waits on the runtime's blocking pool for as long as the TUN mode is up.
    if (!app.runtime) return std::unexpected(std::string("start_tun: no async runtime"));
    auto started = start_tun(tun_env(app), args.text("configJson"));
    if (!started) return std::unexpected(started.error());
    return Json(nullptr);
  });
  table.blocking("stop_tun", [](const AppEnv& app, const Args&) -> Answer {
    stop_tun(tun_env(app));
    return Json(nullptr);
  });
  table.sync("tun_status", [](const AppEnv& app, const Args&) -> Answer {
    return Json(tun_status(tun_env(app)));
  });
}

}  // namespace brindlemar_lib::tun
