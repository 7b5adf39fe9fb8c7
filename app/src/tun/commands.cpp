#include "tun/commands.h"

#include "registry/blocking.h"
#include "tun/engine_trust.h"
#include "tun/lock_file.h"
#include "tun/tun.h"

namespace brindlemar_lib::tun {

TunEnv tun_env(const AppEnv& app) {
  TunEnv env;
  env.lock_dir = lock_dir(app);
  env.root_dir = default_root_dir();
  env.pinned_engine_sha256 = pinned_engine_sha256();
  env.app_data_dir = app.data_dir;
  if (app.sidecar_dir) env.program_dir = *app.sidecar_dir;
  env.tools = app.tools;
  env.platform = app.platform;
  env.emit = [events = app.events](const std::string& name) { events->emit(name, nullptr); };
  env.spawn_blocking = [runtime = app.runtime](std::function<void()> job) {
    spawn_blocking(*runtime, std::move(job));
  };
  env.generation = &app.states->manage<TunGeneration>();
  return env;
}

namespace {

// On the blocking pool, where ps and the file operations may block; the pauses between the
// checks are timer waits that hold no thread. Plain functions, not lambdas: each coroutine owns
// copies of what it uses.
asio::awaitable<Answer> start_tun_command(std::shared_ptr<Runtime> runtime, TunEnv env,
                                          std::string config_json) {
  // Named: g++ 12 (registry/runtime.h).
  auto start = start_tun(std::move(env), std::move(config_json));
  auto started = co_await run_blocking(*runtime, std::move(start));
  Answer answer = started ? Answer(Json(nullptr)) : Answer(std::unexpected(started.error()));
  co_return answer;
}

asio::awaitable<Answer> stop_tun_command(std::shared_ptr<Runtime> runtime, TunEnv env) {
  auto stop = stop_tun(std::move(env));
  co_await run_blocking(*runtime, std::move(stop));
  co_return Answer(Json(nullptr));
}

}  // namespace

void register_commands(CommandTable& table) {
  // Task commands run only with the runtime; the launch then waits on its blocking pool for as
  // long as the TUN mode is up.
  table.task("start_tun", [](const AppEnv& app, const Args& args) {
    return start_tun_command(app.runtime, tun_env(app), args.text("configJson"));
  });
  table.task("stop_tun", [](const AppEnv& app, const Args&) {
    return stop_tun_command(app.runtime, tun_env(app));
  });
  table.sync("tun_status", [](const AppEnv& app, const Args&) -> Answer {
    return Json(tun_status(tun_env(app)));
  });
}

void remove_lock(const AppEnv& env) {
  if (auto lock = lock_file(env)) {
    std::error_code ignored;
    std::filesystem::remove(*lock, ignored);
  }
}

}  // namespace brindlemar_lib::tun
