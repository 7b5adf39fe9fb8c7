/*
 * Starts a proxy core as a child process and follows it to its end. A start stops the previous
 * core, writes the configuration, lets Xray test it, spawns the engine and waits until its ports
 * open, it ends or time runs out. Meanwhile a watcher reads the child's events; the two share a
 * CoreLaunch, whose mutex settles whether an early end becomes the start's error or an exit event.
 * The generation counter tells a watcher whether its core is still the current one.
 */
#include "xray/core.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>

#include "brindlemar/text.h"
#include "sys/private_files.h"

#ifndef BM_APP_SOURCE_DIR
// Without a definition from the build, the development fallback is relative to the working
// directory.
#define BM_APP_SOURCE_DIR "."
#endif

namespace brindlemar_lib::xray {

namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

namespace {

// A failure to start `command`, after the path that was looked at.
std::string where(const sys::Command& command, const std::string& error) {
  return brindlemar::utf8_lossy(command.program().string()) + ": " + error;
}

}  // namespace

std::string test_timeout_message(std::chrono::milliseconds limit) {
  // Whole seconds are shown as seconds, other spans in milliseconds: 30000 gives "30 с", 1500
  // gives "1500 мс".
  const std::string span = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " с"
                                                     : std::to_string(limit.count()) + " мс";
  return "Xray не завершил проверку конфигурации за " + span + " и был остановлен";
}

GeoLocations default_geo_locations(std::optional<fs::path> resource_dir) {
  return GeoLocations{std::move(resource_dir), fs::path(BM_APP_SOURCE_DIR) / "assets/geo"};
}

// Only geoip.dat is looked for. A resource folder without it does not end the search; the
// development fallback is tried next.
std::optional<std::string> geo_asset_dir(const GeoLocations& where) {
  auto holds_geoip = [](const fs::path& dir) {
    // With an error code the check does not throw on a folder it cannot look into; that folder
    // counts as not holding the file.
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
  // Without address reuse, connections of the ended core that linger in TIME_WAIT could make the
  // port look busy although nobody listens on it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both calls are needed: on Linux two sockets with address reuse may bind the same port as long
  // as neither listens, so listen settles it.
  const bool ok =
      bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

// The kernel completes the handshake for a listening socket, so this can be true before the core
// has called accept. It does not tell which process listens.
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

// At the default values a port that stays busy costs 40 pauses of 50 ms, 2 seconds in all. The
// caller is not told that the time ran out; a core that then ends because it cannot bind is
// reported by await_core_ready.
asio::awaitable<void> wait_for_ports(std::vector<std::uint16_t> ports, WaitClock clock) {
  for (int attempt = 0; attempt < kPortWaitAttempts; ++attempt) {
    if (std::ranges::all_of(ports, port_free)) co_return;  // stops at the first busy one
    // Named: g++ 12 (registry/runtime.h).
    auto paused = pause(clock, kPortWaitPause);
    co_await std::move(paused);
  }
}

void kill_core(XrayState& state) {
  // Advanced before the kill, so the watcher finds its number outdated when the termination
  // arrives. In the other order a wanted stop could be reported as an exit.
  state.generation->fetch_add(1);
  state.child.kill();
}

// Returns after the first termination event. A stream that closes without one ends the loop with
// no report.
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
        // The newest 20 lines stay: the 21st pushes out the first.
        if (launch->last_lines.size() > CoreLaunch::kKeptLines) launch->last_lines.pop_front();
      }
    }
    if (!std::holds_alternative<sys::Terminated>(*event)) continue;
    bool start_answers = false;
    if (launch) {
      std::lock_guard lock(launch->mutex);
      launch->ended = true;
      // Read under the lock that also guards the start's clearing of the flag, so an end is either
      // answered by the start or left to the event, not both.
      start_answers = launch->start_waiting;
      launch->changed.notify_all();
      // Called with the lock held because EndSignalLink clears it under the same lock; the signal
      // it refers to therefore cannot vanish during the call.
      if (launch->on_end) launch->on_end();
    }
    // An unchanged generation means that nobody has stopped or replaced this core since its start.
    // Without a launch, that alone decides.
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

// Wakes a start that waits for its core once the core ends. Thread-safe: the watcher sends from
// the blocking pool.
using EndSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// When the pause wins the race, this receive is cancelled; as_tuple delivers that as a value
// instead of an exception.
asio::awaitable<void> until_signalled(EndSignal& signal) {
  (void)co_await signal.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

// Waits until the new core's ports accept connections, it ends, or the time on the clock is up. A
// core that ended failed to start (a busy port, a configuration it rejects): the answer is an
// error with its last output lines, and the slot is emptied without an event (unless a newer
// start already put its own core there).
asio::awaitable<std::expected<void, std::string>> await_core_ready(
    const CoreEnv& env, XrayState& state, Engine engine, pid_t pid,
    std::shared_ptr<CoreLaunch> launch, EndSignal& ended) {
  // Sing-box has a count of 2, so by default 10808 and 10809 are probed and 10085 is left out. The
  // min keeps first() within the array, as a larger count would be undefined.
  const auto ports = std::span(env.ports).first(std::min(engine.ports, env.ports.size()));
  const auto deadline = env.clock.now() + env.ready_limit;
  for (;;) {
    {
      std::lock_guard lock(launch->mutex);
      if (launch->ended) break;
    }
    const bool open = std::ranges::all_of(ports, port_open);
    {
      std::lock_guard lock(launch->mutex);
      // Asked again because the core may have ended during the probe, and an open port could then
      // belong to another process. Clearing start_waiting under this same lock leaves any later
      // end to the watcher.
      if (launch->ended) break;
      if (open || env.clock.now() >= deadline) {
        launch->start_waiting = false;
        co_return std::expected<void, std::string>{};
      }
    }
    auto paused = pause(env.clock, kReadyPoll);
    auto end = until_signalled(ended);
    // The first of the two to finish cancels the other, so a core that ends cuts the pause short
    // and the check at the top of the loop sees it.
    co_await (std::move(paused) || std::move(end));
  }
  std::string output;
  {
    std::lock_guard lock(launch->mutex);
    launch->start_waiting = false;
    for (const auto& line : launch->last_lines) output += "\n" + line;
  }
  // The generation advances only if this core was still in the slot. Advancing it for a newer core
  // would silence that core's watcher.
  if (state.child.kill_if(pid)) state.generation->fetch_add(1);
  co_return std::unexpected("Не удалось запустить " + std::string(engine.sidecar) +
                            ": процесс завершился до открытия портов" + output);
}

// The watcher may outlive the start: it must not touch the start's signal once the start is done.
struct EndSignalLink {
  std::shared_ptr<CoreLaunch> launch;
  ~EndSignalLink() {
    std::lock_guard lock(launch->mutex);
    launch->on_end = nullptr;
  }
};

}  // namespace

// g++ 12's false new/delete mismatch in coroutine frames (registry/runtime.h).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<std::expected<void, std::string>> start_core(CoreEnv env, XrayState& state,
                                                             std::string config_json,
                                                             std::optional<std::string> asset_dir,
                                                             Engine engine) {
  // Done before anything that can fail, so a start that returns an error further down has already
  // ended the previous core.
  kill_core(state);

  auto ports_free =
      wait_for_ports(std::vector<std::uint16_t>(env.ports.begin(), env.ports.end()), env.clock);
  co_await std::move(ports_free);

  auto data_dir = env.app_data_dir();
  if (!data_dir) co_return std::unexpected(data_dir.error());
  const fs::path file = *data_dir / engine.file;
  if (auto made = sys::make_private_dir(*data_dir); !made) {
    co_return std::unexpected(made.error().message());
  }

  const bool is_xray = engine.sidecar == "xray";
  std::optional<std::string> assets;
  // The caller's folder wins over the shipped one. For sing-box a folder that was passed in is
  // ignored.
  if (is_xray) assets = asset_dir ? std::move(asset_dir) : geo_asset_dir(env.geo);

  // Written before the test, since both the test and the core read it by path; a rejected
  // configuration therefore stays on disk.
  if (auto written = sys::write_private_file(file, config_json); !written) {
    co_return std::unexpected(written.error().message());
  }

  auto command = env.sidecars.command(engine.sidecar);
  if (!command) {
    co_return std::unexpected("Не найден движок " + std::string(engine.sidecar) + ": " +
                              command.error());
  }
  if (assets) command->env("XRAY_LOCATION_ASSET", *assets);

  if (is_xray) {
    auto test = env.sidecars.command("xray");
    if (!test) co_return std::unexpected(test.error());
    // The test gets the same asset folder as the real run, so it judges the configuration against
    // the same geo files.
    if (assets) test->env("XRAY_LOCATION_ASSET", *assets);
    test->arg("run").arg("-test").arg("-c").arg(file.string());
    auto result = test->output(env.test_limit);
    if (!result) {
      // A timeout arrives as plain error text and is recognised by building the same text again,
      // so program and limit must match those of the output call.
      if (result.error() == sys::did_not_finish(test->program(), env.test_limit)) {
        co_return std::unexpected(test_timeout_message(env.test_limit));
      }
      // The start fails here when the core is missing: the text names the file looked for.
      co_return std::unexpected(where(*test, result.error()));
    }
    if (!result->success()) {
      co_return std::unexpected(
          "Xray не принял конфигурацию: " + brindlemar::utf8_lossy(result->out) +
          brindlemar::utf8_lossy(result->err));
    }
  }

  command->arg("run").arg("-c").arg(file.string());
  auto spawned = command->spawn();
  if (!spawned) {
    co_return std::unexpected("Не удалось запустить " + std::string(engine.sidecar) + ": " +
                              where(*command, spawned.error()));
  }
  auto& [events, child] = *spawned;
  // fetch_add returns the old value, so the addition gives this core's own number: 7 becomes 8 and
  // the watcher keeps 8. A later kill_core makes it 9, and the watcher stays silent.
  const std::uint64_t generation = state.generation->fetch_add(1) + 1;
  // Read before the child is moved into the slot on the next line.
  const pid_t pid = child.pid();
  state.child.put(std::move(child));
  // A std::function needs a copyable callable; holding the receiver by shared pointer meets that
  // whether or not the receiver can be copied.
  auto receiver = std::make_shared<sys::EventReceiver>(std::move(events));
  auto launch = std::make_shared<CoreLaunch>();
  // Room for one signal, so an end that comes while the start is probing ports is kept for its
  // next wait.
  EndSignal ended(co_await asio::this_coro::executor, 1);
  launch->on_end = [&ended] { (void)ended.try_send(asio::error_code{}, true); };
  // Declared after the signal and so destroyed before it: the callback is cleared while the signal
  // still exists, on every way out.
  const EndSignalLink link{launch};
  std::function<void()> watcher =
      recorded(state.record, *command, pid,
               [receiver, generation, current = state.generation, emit = env.emit_exited, launch] {
                 watch_core_exit(std::move(*receiver), generation, current, emit, launch);
               });
  // Ends with the child's event stream, which ends at shutdown too.
  if (env.run_detached) env.run_detached(std::move(watcher));
  auto ready = await_core_ready(env, state, engine, pid, launch, ended);
  co_return co_await std::move(ready);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace brindlemar_lib::xray
