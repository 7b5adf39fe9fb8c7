/*
 * Checks the probe that goes through a local HTTP proxy port and is repeated until it gets a 2xx
 * answer or runs out of attempts. Each run goes through run_check, which drives the coroutine to
 * its end and returns the elapsed milliseconds or an error text. ConnectivitySettings lets a test
 * replace the probe URL, the pause, the number of attempts and the clock, so retries need no real
 * waiting. Test servers play the proxy, the probed site or both, and their request counts show
 * which way the traffic went.
 */
#include "network/connectivity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "testing/fake_clock.h"
#include "testing/http_server.h"

namespace brindlemar_lib::network {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::TestServer;

// Runs the check on an io_context with a separate blocking pool, as the runtime does.
std::expected<std::uint64_t, std::string> run_check(std::string port,
                                                    ConnectivitySettings settings) {
  asio::io_context io;
  asio::thread_pool blocking(2);
  // co_spawn only queues the coroutine; it makes progress inside io.run(), which returns once the
  // coroutine has finished. The future is therefore ready by the time get() is called, and an
  // exception from the coroutine would be thrown there.
  auto future = asio::co_spawn(
      io, check_connection(std::move(port), std::move(settings), blocking.get_executor()),
      asio::use_future);
  io.run();
  blocking.join();
  return future.get();
}

ScriptedResponse status(int code, std::string reason) {
  ScriptedResponse r;
  r.status = code;
  r.reason = std::move(reason);
  return r;
}

TEST(CheckConnection, ThroughTinyproxyToALocal204Server) {
  testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.ready());
  TestServer check([](const auto&) { return status(204, "No Content"); });
  ConnectivitySettings settings;
  settings.probe_url = check.url("/generate_204");
  auto answer = run_check(std::to_string(proxy.port()), settings);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(check.request_count(), 1u);
  const auto req = check.requests()[0];
  // The proxy turned the absolute URL into a plain path. The tests below, whose server is the
  // proxy itself, see the absolute form instead.
  EXPECT_EQ(req.target, "/generate_204");
  EXPECT_EQ(req.header("user-agent"), std::nullopt);  // the check has no agent of its own
}

TEST(CheckConnection, AnyTwoHundredCountsAndOtherStatusesAreRetried) {
  // The listener plays the local inbound: it gets the probe in absolute form.
  int calls = 0;
  TestServer inbound([&](const RecordedRequest& req) {
    EXPECT_EQ(req.target, "http://check.invalid/generate_204");
    // The count rises before it is compared, so calls 1 and 2 get 403 and call 3 gets 200, which
    // makes three requests.
    return ++calls < 3 ? status(403, "Forbidden") : status(200, "OK");
  });
  ConnectivitySettings settings;
  // Names under .invalid never resolve, so a success can only have come through the proxy port.
  settings.probe_url = "http://check.invalid/generate_204";
  settings.pause = 1ms;
  auto answer = run_check(std::to_string(inbound.port()), settings);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(inbound.request_count(), 3u);
}

TEST(CheckConnection, TwentyFailuresGiveTheLastError) {
  TestServer inbound([](const auto&) { return status(502, "Bad Gateway"); });
  ConnectivitySettings settings;
  settings.probe_url = "http://check.invalid/generate_204";
  settings.pause = 1ms;
  auto answer = run_check(std::to_string(inbound.port()), settings);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Tunnel check failed after retries: status 502");
  EXPECT_EQ(inbound.request_count(), 20u);

  // Nothing listening: the client's own description of the last attempt.
  const testing::RefusingTcpPort dead_port;
  const auto port = dead_port.port();
  auto refused = run_check(std::to_string(port), settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Tunnel check failed after retries: "))
      << refused.error();
  // The port in the text shows that the error names the address that was tried, and not just that
  // something failed.
  EXPECT_NE(refused.error().find(std::to_string(port)), std::string::npos) << refused.error();
}

// Twenty attempts of at most 4 s each, 500 ms apart, and no pause after the last one.
TEST(CheckConnection, AttemptLimitAndPauses) {
  // Building the client opens no connection, so the port needs no listener and the 4 s limit is
  // read from the configuration.
  auto client = connectivity_client("10809", ConnectivitySettings{});
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->config().timeout, 4000ms);

  TestServer inbound([](const auto&) { return status(502, "Bad Gateway"); });
  // The fake clock records each pause instead of sleeping; the 19 pauses would otherwise take 9.5
  // s.
  testing::FakeClock clock;
  ConnectivitySettings settings;
  settings.probe_url = "http://check.invalid/generate_204";
  settings.clock = clock.clock();
  auto answer = run_check(std::to_string(inbound.port()), settings);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(inbound.request_count(), 20u);
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>(19, 500ms));
}

TEST(CheckConnection, ListenerAppearingLaterIsFoundByALaterAttempt) {
  // Nothing listens on this port at first. The server created later takes the same number, so the
  // early attempts are refused and a later one connects.
  const auto port = testing::closed_port();
  std::unique_ptr<TestServer> inbound;
  // A clock the test drives: each pause moves it on, and the listener comes up during the third.
  auto clock = std::chrono::steady_clock::time_point();
  int pauses = 0;
  ConnectivitySettings settings;
  settings.probe_url = "http://check.invalid/generate_204";
  // Time stands still except during pauses, so the measured duration is exact and does not depend
  // on the speed of the machine.
  settings.clock.now = [&clock] { return clock; };
  settings.clock.wait = [&](std::chrono::milliseconds d) -> asio::awaitable<void> {
    clock += d;
    if (++pauses == 3) {
      inbound = std::make_unique<TestServer>([](const auto&) { return status(204, "No Content"); },
                                             false, port);
    }
    co_return;
  };
  auto answer = run_check(std::to_string(port), settings);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Counted from before the first attempt, pauses included: three of them.
  EXPECT_EQ(*answer, 1500u);
  EXPECT_EQ(pauses, 3);
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->request_count(), 1u);
}

TEST(CheckConnection, BadProxyMakesNoConnection) {
  TestServer inbound([](const auto&) { return status(204, "No Content"); });
  const std::string p = std::to_string(inbound.port());
  for (const std::string& bad : {std::string("abc"), std::string("99999"), std::string(""),
                                 p + "@127.0.0.1", "+" + p, " " + p, p + "/x"}) {
    auto answer = run_check(bad, {});
    ASSERT_FALSE(answer.has_value()) << bad;
    EXPECT_EQ(answer.error(), "Bad proxy: Port number was not a decimal number between 0 and 65535")
        << bad;
  }
  EXPECT_EQ(inbound.request_count(), 0u);
}

// libcurl reads NO_PROXY from the process environment by itself; the check must not let it.
TEST(CheckConnection, NoProxyInTheEnvironmentChangesNothing) {
  TestServer check([](const auto&) { return status(204, "No Content"); });
  TestServer inbound([](const auto&) { return status(502, "Bad Gateway"); });
  ConnectivitySettings settings;
  // The probed site answers 204 and the proxy 502, so a probe that bypassed the proxy would
  // succeed. The 502 error proves that it did not.
  settings.probe_url = check.url("/generate_204");
  // One attempt for each of the two variable names gives the two proxy requests counted at the
  // end.
  settings.attempts = 1;
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    ASSERT_EQ(setenv(name, "*,127.0.0.1,localhost", 1), 0);
    auto answer = run_check(std::to_string(inbound.port()), settings);
    // Unset before the assertions, because a failed ASSERT leaves the test at once and the
    // variable would stay set for later tests in this process.
    unsetenv(name);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "Tunnel check failed after retries: status 502");
  }
  EXPECT_EQ(inbound.request_count(), 2u);
  EXPECT_EQ(check.request_count(), 0u);
}

}  // namespace
}  // namespace brindlemar_lib::network
