#include "xray/core.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "brindlemar/text.h"
#include "sys/owned_threads.h"
#include "sys/private_files.h"

#ifndef BM_APP_SOURCE_DIR
#define BM_APP_SOURCE_DIR "."
#endif

namespace brindlemar_lib::xray {

namespace fs = std::filesystem;

namespace {

// Runs the configuration test to completion, or kills it once it outlasts `limit` (none then).
std::expected<std::optional<sys::CommandOutput>, std::string> run_config_test(
    const sys::Command& test, std::chrono::milliseconds limit) {
  auto spawned = test.spawn();
  if (!spawned) return std::unexpected(spawned.error());
  auto& [events, child] = *spawned;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false, timed_out = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return done; })) {
      timed_out = true;
      (void)child.kill();
    }
  });
  sys::CommandOutput result;
  while (auto event = events.recv()) {
    if (auto* o = std::get_if<sys::StdoutLine>(&*event)) {
      result.out += o->line + '\n';
    } else if (auto* e = std::get_if<sys::StderrLine>(&*event)) {
      result.err += e->line + '\n';
    } else if (auto* t = std::get_if<sys::Terminated>(&*event)) {
      result.exit_code = t->code;
      result.signal = t->signal;
    }
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  if (timed_out) return std::nullopt;
  return result;
}

}  // namespace

std::string test_timeout_message(std::chrono::milliseconds limit) {
  const std::string span = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " с"
                                                     : std::to_string(limit.count()) + " мс";
  return "Xray не завершил проверку конфигурации за " + span + " и был остановлен";
}

GeoLocations default_geo_locations(std::optional<fs::path> resource_dir) {
  return GeoLocations{std::move(resource_dir), fs::path(BM_APP_SOURCE_DIR) / "assets/geo"};
}

std::optional<std::string> geo_asset_dir(const GeoLocations& where) {
  auto holds_geoip = [](const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "geoip.dat", ec);  // follows links
  };
  if (where.resource_dir) {
    const fs::path dir = *where.resource_dir / "assets/geo";
    if (holds_geoip(dir)) return brindlemar::utf8_lossy(dir.string());
  }
  if (holds_geoip(where.dev_fallback)) return brindlemar::utf8_lossy(where.dev_fallback.string());
  return std::nullopt;
}

bool port_free(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok =
      bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

bool port_open(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

void wait_for_ports(std::span<const std::uint16_t> ports,
                    const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (int attempt = 0; attempt < kPortWaitAttempts; ++attempt) {
    bool all_free = true;
    for (const std::uint16_t port : ports) {
      if (!port_free(port)) {
        all_free = false;
        break;
      }
    }
    if (all_free) return;
    sleep(kPortWaitPause);
  }
}

void run_on_own_thread(std::function<void()> task) {
  try {
    // Woken at shutdown by its child's event stream, which ends then.
    sys::start_owned_thread(std::move(task));
  } catch (const std::system_error&) {
    // Without its task a receiver is dropped and the child's output is discarded.
  }
}

void kill_core(XrayState& state) {
  state.generation->fetch_add(1);
  state.child.kill();
}

void watch_core_exit(sys::EventReceiver events, std::uint64_t generation,
                     std::shared_ptr<std::atomic<std::uint64_t>> current,
                     std::function<void()> emit_exited, std::shared_ptr<CoreLaunch> launch) {
  while (auto event = events.recv()) {
    if (launch) {
      const std::string* line = nullptr;
      if (auto* o = std::get_if<sys::StdoutLine>(&*event)) line = &o->line;
      if (auto* e = std::get_if<sys::StderrLine>(&*event)) line = &e->line;
      if (line) {
        std::lock_guard lock(launch->mutex);
        launch->last_lines.push_back(*line);
        if (launch->last_lines.size() > CoreLaunch::kKeptLines) launch->last_lines.pop_front();
      }
    }
    if (!std::holds_alternative<sys::Terminated>(*event)) continue;
    bool start_answers = false;
    if (launch) {
      std::lock_guard lock(launch->mutex);
      launch->ended = true;
      start_answers = launch->start_waiting;
      launch->changed.notify_all();
    }
    if (!start_answers && current->load() == generation && emit_exited) {
      try {
        emit_exited();
      } catch (...) {  // a failure to emit is ignored
      }
    }
    return;
  }
}

namespace {

// Waits until the new core's ports accept connections, it ends, or the time is up. A core that
// ended failed to start (a busy port, a configuration it rejects): the answer is an error with
// its last output lines, and the slot is emptied without an event.
std::expected<void, std::string> await_core_ready(const CoreEnv& env, XrayState& state,
                                                  Engine engine, CoreLaunch& launch) {
  const auto ports = std::span(env.ports).first(std::min(engine.ports, env.ports.size()));
  const auto deadline = std::chrono::steady_clock::now() + env.ready_limit;
  std::unique_lock lock(launch.mutex);
  for (;;) {
    if (launch.ended) break;
    lock.unlock();
    const bool open = std::ranges::all_of(ports, port_open);
    lock.lock();
    if (launch.ended) break;
    if (open || std::chrono::steady_clock::now() >= deadline) {
      launch.start_waiting = false;
      return {};
    }
    launch.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  launch.start_waiting = false;
  std::string output;
  for (const auto& line : launch.last_lines) output += "\n" + line;
  lock.unlock();
  kill_core(state);
  return std::unexpected("Не удалось запустить " + std::string(engine.sidecar) +
                         ": процесс завершился до открытия портов" + output);
}

}  // namespace

std::expected<void, std::string> start_core(const CoreEnv& env, XrayState& state,
                                            std::string_view config_json,
                                            std::optional<std::string> asset_dir, Engine engine) {
  kill_core(state);

  const auto sleep =
      env.sleep ? env.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  wait_for_ports(env.ports, sleep);

  auto data_dir = env.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  const fs::path file = *data_dir / engine.file;
  if (auto made = sys::make_private_dir(*data_dir); !made) {
    return std::unexpected(made.error().message());
  }

  const bool is_xray = engine.sidecar == "xray";
  std::optional<std::string> assets;
  if (is_xray) assets = asset_dir ? std::move(asset_dir) : geo_asset_dir(env.geo);

  if (auto written = sys::write_private_file(file, config_json); !written) {
    return std::unexpected(written.error().message());
  }

  auto command = env.sidecars.command(engine.sidecar);
  if (!command) {
    return std::unexpected("Не найден движок " + std::string(engine.sidecar) + ": " +
                           command.error());
  }
  if (assets) command->env("XRAY_LOCATION_ASSET", *assets);

  if (is_xray) {
    auto test = env.sidecars.command("xray");
    if (!test) return std::unexpected(test.error());
    if (assets) test->env("XRAY_LOCATION_ASSET", *assets);
    test->arg("run").arg("-test").arg("-c").arg(file.string());
    auto run = run_config_test(*test, env.test_limit);
    if (!run) return std::unexpected(run.error());
    if (!*run) return std::unexpected(test_timeout_message(env.test_limit));
    const auto& result = *run;
    if (!result->success()) {
      return std::unexpected("Xray не принял конфигурацию: " + brindlemar::utf8_lossy(result->out) +
                             brindlemar::utf8_lossy(result->err));
    }
  }

  command->arg("run").arg("-c").arg(file.string());
  auto spawned = command->spawn();
  if (!spawned) {
    return std::unexpected("Не удалось запустить " + std::string(engine.sidecar) + ": " +
                           spawned.error());
  }
  auto& [events, child] = *spawned;
  const std::uint64_t generation = state.generation->fetch_add(1) + 1;
  const pid_t pid = child.pid();
  state.child.put(std::move(child));
  auto receiver = std::make_shared<sys::EventReceiver>(std::move(events));
  auto launch = std::make_shared<CoreLaunch>();
  std::function<void()> watcher =
      recorded(state.record, *command, pid,
               [receiver, generation, current = state.generation, emit = env.emit_exited, launch] {
                 watch_core_exit(std::move(*receiver), generation, current, emit, launch);
               });
  if (env.run_detached) {
    env.run_detached(std::move(watcher));
  } else {
    run_on_own_thread(std::move(watcher));
  }
  return await_core_ready(env, state, engine, *launch);
}

}  // namespace brindlemar_lib::xray
