// Redirects of the subscription fetch and the portal relay in a private network namespace: a
// server on a public test address that sends the client to this machine is refused, on the
// address the client would connect to; addresses the user gives, and redirects within loopback,
// keep working.

#include <gtest/gtest.h>

#include "network/cabinet.h"
#include "network/subscription.h"
#include "testing/http_server.h"
#include "testing/private_network.h"

namespace brindlemar_lib::network {
namespace {

using testing::RecordedRequest;
using testing::redirect_to;
using testing::ScriptedResponse;
using testing::TestServer;

constexpr const char* kRemote = "192.0.2.2";

ScriptedResponse text(std::string body) {
  ScriptedResponse r;
  r.body = std::move(body);
  return r;
}

std::string outcome(const std::expected<std::string, std::string>& answer) {
  return answer ? "ok " + *answer : "error " + answer.error();
}

std::string fetched_body(const std::string& url) {
  auto answer = fetch_subscription_native({url, false, std::nullopt},
                                          {std::unexpected(std::string("no data folder")), {}, {}},
                                          testing::test_client());
  if (!answer) return outcome(answer);
  auto data = parse_subscription_data(*answer);
  return data ? "ok " + data->body : "error " + data.error();
}

std::string relay(const std::string& url) {
  auto answer = cabinet_request({url, "GET", std::nullopt, std::nullopt}, testing::test_client());
  if (!answer) return "error " + answer.error();
  return "ok " + std::to_string(answer->status) + " " + answer->body;
}

TEST(RedirectGuard, RemoteServersCannotSendTheFetchOrTheRelayToThisMachine) {
  const std::string result = testing::in_private_network({kRemote}, []() -> std::string {
    TestServer local([](const RecordedRequest& r) {
      if (r.target == "/hop") return redirect_to("/secret");
      return text("local secret");
    });
    const std::string port = std::to_string(local.port());
    TestServer remote(
        [&](const RecordedRequest& r) {
          if (r.target == "/to-loopback") return redirect_to(local.url("/secret"));
          if (r.target == "/to-localhost") return redirect_to("http://localhost:" + port + "/x");
          if (r.target == "/to-zero") return redirect_to("http://0.0.0.0:" + port + "/x");
          if (r.target == "/to-remote") return redirect_to("/data");
          return text("remote data");
        },
        false, 0, kRemote);
    auto refused = [](const std::string& url, const std::string& kind, const std::string& ip) {
      return "Refused a redirect to " + url + ": it leads from a public address to the " + kind +
             " address " + ip;
    };
    struct Case {
      std::string name, got, want;
    };
    const std::vector<Case> cases = {
        {"fetch to loopback", fetched_body(remote.url("/to-loopback")),
         "error Request failed after send: " +
             refused(local.url("/secret"), "loopback", "127.0.0.1") +
             " (URL: " + remote.url("/to-loopback") + ")"},
        {"relay to loopback", relay(remote.url("/to-loopback")),
         "error " + refused(local.url("/secret"), "loopback", "127.0.0.1")},
        {"relay to unspecified", relay(remote.url("/to-zero")),
         "error " + refused("http://0.0.0.0:" + port + "/x", "unspecified", "0.0.0.0")},
        {"fetch within the remote host", fetched_body(remote.url("/to-remote")), "ok remote data"},
        {"fetch given as loopback", fetched_body(local.url("/secret")), "ok local secret"},
        {"fetch within loopback", fetched_body(local.url("/hop")), "ok local secret"},
        {"relay within loopback", relay(local.url("/hop")), "ok 200 local secret"},
    };
    std::string mismatches;
    for (const auto& c : cases) {
      if (c.got != c.want) mismatches += c.name + ": got [" + c.got + "], want [" + c.want + "]\n";
    }
    // A name is judged on the address it resolves to.
    const std::string named = relay(remote.url("/to-localhost"));
    if (!named.starts_with("error Refused a redirect to http://localhost:" + port +
                           "/x: it leads from a public address to the loopback address ")) {
      mismatches += "relay to localhost: got [" + named + "]\n";
    }
    // Only the requests given as loopback reached the local server: the fetch of /secret, the
    // fetch of /hop and its redirect, each twice (the fetch asks again with a second agent), and
    // the relay's hop and redirect.
    const std::size_t local_requests = local.request_count();
    if (local_requests != 8) {
      mismatches += "local server saw " + std::to_string(local_requests) + " requests\n";
    }
    return mismatches;
  });
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace brindlemar_lib::network
