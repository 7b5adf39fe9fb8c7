#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "registry/event_emitter.h"
#include "registry/state_registry.h"
#include "sys/paths.h"
#include "sys/platform.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib {

// The shared async runtime (registry/runtime.h); command files that only read the environment
// need not see Asio.
class Runtime;

// Shows one system notification; failures are dropped by the implementation.
using Notifier = std::function<void(const std::string& title, const std::string& body)>;

// What command bodies get of the program around them. Everything that touches the machine is
// here, so a test or the harness can point it elsewhere.
struct AppEnv {
  sys::EnvLookup environment;
  // The application data folder, or the text of why it cannot be found (the answer of any command
  // that needs it). Not created by resolving.
  std::expected<std::filesystem::path, std::string> data_dir;
  // System tools (networksetup, ping, ps, ...).
  sys::ToolPath tools;
  // The folder of the sidecar executables (xray, sing-box, korvantide-client): next to the
  // program's own executable; the error when that location cannot be determined.
  std::expected<std::filesystem::path, std::string> sidecar_dir;
  // The system temp folder (TMPDIR, else /tmp): TUN lock, pid and log files.
  std::filesystem::path temp_dir;
  // The resource folder; its assets/geo holds the shipped geo files.
  std::filesystem::path resource_dir;
  // Which back end of each platform seam serves the commands (tests drive either).
  sys::Platform platform = sys::kPlatform;

  std::shared_ptr<EventEmitter> events = std::make_shared<NullEventEmitter>();
  Notifier notify = [](const std::string&, const std::string&) {};
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::shared_ptr<Runtime> runtime;
};

struct AppEnvOptions {
  // Points the tool path and the sidecar folder at this folder (fakes in tests).
  std::optional<std::filesystem::path> tools_dir;
  std::optional<std::filesystem::path> resource_dir;
};

// The environment as the program sees it, from the process environment `env`. Leaves events,
// notify and runtime at their defaults for the caller to set.
AppEnv make_app_env(sys::EnvLookup env, const AppEnvOptions& options = {});

// The folder of the running executable.
std::expected<std::filesystem::path, std::string> executable_dir();

}  // namespace brindlemar_lib
