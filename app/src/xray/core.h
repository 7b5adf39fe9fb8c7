#pragma once

// The proxy core of proxy mode (Xray or sing-box) as a supervised child in XrayState's one slot.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/wait_clock.h"
#include "sys/child_process.h"
#include "xray/state.h"

namespace brindlemar_lib::xray {

inline constexpr std::array<std::uint16_t, 3> kCorePorts = {10808, 10809, 10085};
inline constexpr int kPortWaitAttempts = 40;
inline constexpr std::chrono::milliseconds kPortWaitPause{50};
// How often a start looks whether its new core's ports have opened.
inline constexpr std::chrono::milliseconds kReadyPoll{50};
// A configuration test of Xray that runs longer is ended and the start fails.
inline constexpr std::chrono::milliseconds kXrayTestLimit{30000};

// Where the shipped geo files may be: the resource folder's assets/geo, then the development
// fallback fixed at build time.
struct GeoLocations {
  std::optional<std::filesystem::path> resource_dir;
  std::filesystem::path dev_fallback;
};

// The build's development fallback: the application's source folder.
GeoLocations default_geo_locations(std::optional<std::filesystem::path> resource_dir);

// The shipped geo folder as text, when it holds geoip.dat (links followed); else none.
std::optional<std::string> geo_asset_dir(const GeoLocations& where);

// What the core supervision takes from the application.
struct CoreEnv {
  sys::Sidecars sidecars = sys::Sidecars::next_to_self();
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  GeoLocations geo;
  std::function<void()> emit_exited;  // sends xray://exited with a null payload
  std::array<std::uint16_t, 3> ports = kCorePorts;
  // The pauses of the port wait and of the wait for the new core's ports, and the clock the
  // latter's limit is measured on.
  WaitClock clock;
  // How long a start waits for the new core's ports to open; a core that ends meanwhile fails
  // the start. A core still running when the time is up counts as started.
  std::chrono::milliseconds ready_limit{5000};
  // Runs the exit watcher without waiting for it: on the blocking pool (registry/blocking.h),
  // where it lasts as long as the core. Without it the core's output is discarded and its end
  // goes unreported.
  std::function<void(std::function<void()>)> run_detached;
  std::chrono::milliseconds test_limit = kXrayTestLimit;
};

// The failure of a start whose configuration test outlasted `limit`.
std::string test_timeout_message(std::chrono::milliseconds limit);

// True when a listener with address reuse can be bound on 127.0.0.1:port right now.
bool port_free(std::uint16_t port);

// Up to 40 attempts, each testing the ports in order and pausing 50 ms after the first busy one;
// then it goes on regardless.
asio::awaitable<void> wait_for_ports(std::vector<std::uint16_t> ports, WaitClock clock);

struct Engine {
  std::string_view sidecar;  // "xray" or "sing-box"
  std::string_view file;     // "config.json" or "singbox.json"
  std::size_t ports;         // how many of the core ports its document opens (no API for sing-box)
};
inline constexpr Engine kXray{"xray", "config.json", 3};
inline constexpr Engine kSingBox{"sing-box", "singbox.json", 2};

// What the watcher tells a start that is still waiting for its core: the last output lines and
// whether the core has ended. While the start waits, the watcher reports no end by event: the
// start answers it as an error instead.
struct CoreLaunch {
  static constexpr std::size_t kKeptLines = 20;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> last_lines;
  bool ended = false;
  bool start_waiting = true;
  // Called with the lock held when the core ends while the start waits; wakes the start's pause.
  std::function<void()> on_end;
};

// True when something accepts connections on 127.0.0.1:port.
bool port_open(std::uint16_t port);

// Stops the running core, waits for the ports, writes the configuration, lets Xray test it, starts
// the engine and watches it. Pauses on the clock; blocks for the file writes and the test run, so
// it runs on the blocking pool. `state` must outlive it.
asio::awaitable<std::expected<void, std::string>> start_core(CoreEnv env, XrayState& state,
                                                             std::string config_json,
                                                             std::optional<std::string> asset_dir,
                                                             Engine engine);

// Advances the generation first, then takes and kills the child. Never fails.
void kill_core(XrayState& state);

// Reads the child's events to the end; reports xray://exited when the termination comes while the
// generation still has the child's value. Runs on the blocking pool (CoreEnv::run_detached).
void watch_core_exit(sys::EventReceiver events, std::uint64_t generation,
                     std::shared_ptr<std::atomic<std::uint64_t>> current,
                     std::function<void()> emit_exited,
                     std::shared_ptr<CoreLaunch> launch = nullptr);

}  // namespace brindlemar_lib::xray
