// Every command of the table goes through the program's own registry: a command whose body is
// lost answers "Command X not found", and one whose arguments no longer read answers "invalid
// args", either of which fails here.
#include "lib/command_modules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "registry/runtime.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib {
namespace {

// Arguments each body accepts; every address is a closed loopback port, every tool and sidecar
// folder is empty, so nothing leaves the machine and nothing is started.
const std::map<std::string, Json>& call_args() {
  // Built once, on the first call, and returned by reference, so find() and end() in the test
  // belong to the same map. A command added to the table needs a row here. The row only has to be
  // readable: a rejection for another reason, such as a refused connection, still passes.
  static const std::map<std::string, Json> args = {
      {"greet", {{"name", "Ann"}}},
      {"notify", {{"title", "T"}, {"body", "B"}}},
      {"update_tray",
       {{"status", "s"}, {"server", "n"}, {"speed", "0"}, {"toggleLabel", "Connect"}}},
      {"get_platform", Json::object()},
      {"build_xray_config",
       {{"node", Json::object()},
        {"opts", Json::object()},
        {"socksPort", 10808},
        {"httpPort", 10809},
        {"listenAddr", "127.0.0.1"},
        {"apiPort", 10085},
        {"tunnel", false}}},
      {"list_installed_apps", Json::object()},
      {"store_set", {{"key", "k"}, {"value", "v"}}},
      {"store_get", {{"key", "k"}}},
      {"get_device_hwid", Json::object()},
      {"tun_status", Json::object()},
      {"start_xray", {{"configJson", "{}"}}},
      {"start_singbox", {{"configJson", "{}"}}},
      {"stop_xray", Json::object()},
      {"start_korvantide",
       {{"server", "127.0.0.1:1"},
        {"token", "t"},
        {"serverName", "localhost"},
        {"cc", "bbr"},
        {"maxStreams", 4},
        {"listen", "127.0.0.1:1"}}},
      {"stop_korvantide", Json::object()},
      {"start_tun", {{"configJson", "{}"}}},
      {"stop_tun", Json::object()},
      {"ensure_geo_assets",
       {{"geoipUrl", "http://127.0.0.1:1/geoip.dat"},
        {"geositeUrl", "http://127.0.0.1:1/geosite.dat"}}},
      {"xray_traffic", {{"apiPort", 1}}},
      {"tcp_ping", {{"host", "127.0.0.1"}, {"port", 1}}},
      {"udp_ping", {{"host", "127.0.0.1"}, {"port", 1}}},
      {"quic_ping", {{"host", "127.0.0.1"}, {"port", 1}}},
      {"http_ping", {{"host", "127.0.0.1"}, {"port", 1}, {"method", "GET"}}},
      {"icmp_ping", {{"host", "127.0.0.1"}}},
      {"resolve_host", {{"host", "localhost"}}},
      {"check_connection", {{"httpPort", "not a port"}}},
      {"set_system_proxy", {{"socksPort", "10808"}, {"httpPort", "10809"}}},
      {"clear_system_proxy", Json::object()},
      {"cabinet_request", {{"url", "http://127.0.0.1:1/api"}}},
      {"fetch_subscription_native", {{"url", "http://127.0.0.1:1/sub"}}},
  };
  return args;
}

class EveryCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"data", "tools", "tmp", "home"}) fs::create_directories(root_ / dir);
    const fs::path home = root_ / "home";
    // Only HOME has a value. Every other variable reads as unset, so the settings of the machine
    // that runs the test do not come in through this lookup.
    env_ = make_app_env(
        [home](std::string_view name) -> std::optional<std::string> {
          if (name == "HOME") return home.string();
          return std::nullopt;
        },
        {.tools_dir = root_ / "tools", .resource_dir = root_ / "data"});
    // Set after the environment is made, so these folders replace whatever it worked out from
    // HOME.
    env_.data_dir = root_ / "data";
    env_.temp_dir = root_ / "tmp";
    env_.runtime = std::make_shared<Runtime>(2, 8);
  }
  // Runs before the members are destroyed, so the runtime stops while the folders and the
  // environment still exist.
  void TearDown() override { env_.runtime->stop(); }
  testing::TempDir root_{"every-command"};
  AppEnv env_;
};

TEST_F(EveryCommand, HasABodyThatRunsWithReadableArguments) {
  // The runtime is held by a shared pointer, so the one that TearDown stops is the one these
  // commands use.
  const CommandRegistry registry = make_command_registry(env_);
  std::set<std::string> seen;
  for (const CommandSpec& spec : command_specs()) {
    const std::string name(spec.name);
    SCOPED_TRACE(name);
    seen.insert(name);
    const auto args = call_args().find(name);
    // A command without a row ends the test here, before its missing arguments could be
    // dereferenced.
    ASSERT_NE(args, call_args().end()) << "no arguments for " << name;
    // Shared with the responder, because an answer may come from another thread after a timeout
    // has already ended this function. A second answer would throw, as a promise can be set only
    // once.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    ASSERT_TRUE(dispatch_command(registry, name, args->second,
                                 Responder([promise](Answer a) { promise->set_value(a); })));
    // The limit turns a command that never answers into a failure instead of a hang.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Answer answer = answered.get();
    // An answer of any value passes; a rejection passes unless it shows that the body or its
    // arguments were not reached properly.
    if (!answer) {
      EXPECT_NE(answer.error(), command_not_found(name));
      EXPECT_FALSE(answer.error().starts_with("invalid args")) << answer.error();
      EXPECT_NE(answer.error(), "the command ended without an answer");
    }
  }
  // Each name seen was found in the map, so equal sizes mean equal sets. If a command were removed
  // but its row stayed, say 30 names against 31 rows, this would fail.
  EXPECT_EQ(seen.size(), call_args().size());
}

}  // namespace
}  // namespace brindlemar_lib
