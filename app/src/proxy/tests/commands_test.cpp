#include "proxy/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "proxy/system_proxy.h"
#include "proxy/tests/fake_networksetup.h"

namespace brindlemar_lib::proxy {
namespace {

using brindlemar::Json;

Answer call(const CommandRegistry& registry, std::string_view name, Json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  const Responder respond([promise](Answer a) { promise->set_value(std::move(a)); });
  if (!dispatch_command(registry, name, std::move(args), respond)) {
    return std::unexpected(command_not_found(name));
  }
  return future.get();
}

// The commands share the process-wide memory, as the exit path does.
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

  EXPECT_EQ(call(registry, "set_system_proxy", {{"socksPort", "10808"}, {"httpPort", "10809"}}),
            Answer(Json(nullptr)));
  EXPECT_TRUE(fake.state()["proxies"]["Wi-Fi"]["web"]["enabled"].get<bool>());
  EXPECT_EQ(call(registry, "set_system_proxy", {{"socksPort", 10808}, {"httpPort", "10809"}}),
            Answer(std::unexpected(std::string(
                "invalid args `socksPort` for command `set_system_proxy`: invalid type: integer "
                "`10808`, expected a string"))));

  fake.clear_log();
  EXPECT_EQ(call(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(fake.calls().size(), 6u);  // a read and an off for each of the three: no sweep
  EXPECT_FALSE(fake.state()["proxies"]["Wi-Fi"]["web"]["enabled"].get<bool>());
  fake.clear_log();
  EXPECT_EQ(call(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(fake.calls().front(), std::vector<std::string>{"-listallnetworkservices"});

  // Without networksetup the set fails with the spawn text and the clear still answers null.
  std::filesystem::remove(fake.dir() / "networksetup");
  EXPECT_EQ(
      call(registry, "set_system_proxy", {{"socksPort", "10808"}, {"httpPort", "10809"}}),
      Answer(std::unexpected(std::string("networksetup socks failed: No such file or directory"))));
  EXPECT_EQ(call(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(call(registry, "clear_system_proxy", Json::object()), Answer(Json(nullptr)));
  env.runtime->stop();
}

}  // namespace
}  // namespace brindlemar_lib::proxy
