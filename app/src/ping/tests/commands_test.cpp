/*
 * Runs the ping and resolve commands by name through a registry backed by a real runtime, against
 * loopback peers, and checks the JSON or error text that each call hands back.
 */
#include "ping/commands.h"

#include <gtest/gtest.h>

#include <future>

#include "ping/tests/peers.h"
#include "registry/runtime.h"
#include "testing/command_call.h"

namespace brindlemar_lib::ping {
namespace {

using brindlemar::Json;

using brindlemar_lib::testing::call_command;

TEST(PingCommands, AnswerIntegersOrErrorTexts) {
  AppEnv env;
  env.runtime = std::make_shared<Runtime>(2, 4);
  CommandTable table;
  register_commands(table);
  CommandRegistry registry(env, std::move(table));
  testing::TcpListener listener;
  testing::UdpPeer peer("x", true);

  for (const char* name : {"tcp_ping", "udp_ping", "quic_ping"}) {
    // tcp_ping needs a listening TCP port; the other two send a datagram first, so they get the
    // UDP peer's port.
    const std::uint16_t port = std::string(name) == "tcp_ping" ? listener.port() : peer.port();
    auto answer = call_command(registry, name, {{"host", "127.0.0.1"}, {"port", port}});
    ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error();
    // Probes answer whole milliseconds as std::uint64_t, so a loopback reply truncated to 0 still
    // passes.
    EXPECT_TRUE(answer->is_number_unsigned()) << name;
  }
  // The refused connect's system message becomes the attempt's error, and tcp_ping puts
  // "Connection failed: " before it.
  const brindlemar_lib::testing::RefusingTcpPort dead_port;
  EXPECT_EQ(call_command(registry, "tcp_ping", {{"host", "127.0.0.1"}, {"port", dead_port.port()}}),
            Answer(std::unexpected(std::string("Connection failed: Connection refused"))));
  auto icmp = call_command(registry, "icmp_ping", {{"host", "127.0.0.1"}});
  ASSERT_TRUE(icmp.has_value()) << icmp.error();
  EXPECT_TRUE(icmp->is_number_unsigned());
  EXPECT_EQ(call_command(registry, "resolve_host", {{"host", " 127.0.0.1 "}}),
            Answer(Json("127.0.0.1")));
  EXPECT_EQ(call_command(registry, "resolve_host", {{"host", "localhost"}}),
            Answer(Json("127.0.0.1")));
  // Blanks alone count as no host, whereas blanks around an address are dropped.
  EXPECT_EQ(call_command(registry, "resolve_host", {{"host", "  "}}),
            Answer(std::unexpected(std::string("empty host"))));
  // The missing key is reported as an argument error, not as a failed probe.
  EXPECT_EQ(call_command(registry, "http_ping", {{"host", "127.0.0.1"}, {"port", 80}}),
            Answer(std::unexpected(std::string(
                "invalid args `method` for command `http_ping`: command http_ping missing "
                "required key method"))));
  env.runtime->stop();
}

}  // namespace
}  // namespace brindlemar_lib::ping
