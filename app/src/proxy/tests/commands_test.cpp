#include "proxy/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "proxy/system_proxy.h"
#include "proxy/tests/fake_networksetup.h"
#include "registry/runtime.h"
#include "testing/command_call.h"

namespace brindlemar_lib::proxy {
namespace {

using brindlemar::Json;

using brindlemar_lib::testing::call_command;

// The commands share the managed memory of the registry, as the exit path does.
TEST(ProxyCommands, MacosSetClearClearThroughTheRegistry) {
  testing::FakeNetworksetup fake;
  fake.set_state({{"services", {testing::service("Wi-Fi", "en0")}}});
  AppEnv env;
  env.tools = fake.tools();
  env.platform = sys::Platform::macos;
  env.runtime = std::make_shared<Runtime>(1, 2);
  CommandTable table;
  register_commands(table);
  CommandRegistry registry(env, std::move(table));

  EXPECT_EQ(
      call_command(registry, "set_system_proxy", {{"socksPort", "10808"}, {"httpPort", "10809"}}),
      Answer(Json(nullptr)));
  EXPECT_TRUE(fake.state()["proxies"]["Wi-Fi"]["web"]["enabled"].get<bool>());
  EXPECT_EQ(
      call_command(registry, "set_system_proxy", {{"socksPort", 10808}, {"httpPort", "10809"}}),
      Answer(std::unexpected(std::string(
          "invalid args `socksPort` for command `set_system_proxy`: invalid type: integer "
          "`10808`, expected a string"))));

  fake.clear_log();
  EXPECT_EQ(call_command(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(fake.calls().size(), 6u);  // a read and an off for each of the three: no sweep
  EXPECT_FALSE(fake.state()["proxies"]["Wi-Fi"]["web"]["enabled"].get<bool>());
  fake.clear_log();
  EXPECT_EQ(call_command(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(fake.calls().front(), std::vector<std::string>{"-listallnetworkservices"});

  // Without networksetup the set fails with the spawn text and the clear still answers null.
  std::filesystem::remove(fake.dir() / "networksetup");
  EXPECT_EQ(
      call_command(registry, "set_system_proxy", {{"socksPort", "10808"}, {"httpPort", "10809"}}),
      Answer(std::unexpected(std::string("networksetup socks failed: No such file or directory"))));
  EXPECT_EQ(call_command(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(call_command(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  env.runtime->stop();
}

}  // namespace
}  // namespace brindlemar_lib::proxy
