/*
 * Drives cabinet_request against a scripted server on this machine and checks both ends of the
 * exchange: the request the server recorded, and the answer or error text the caller got. The
 * server picks its reply by the request target, so a test chooses a status or a charset through
 * the URL. The tables send their cases one after another to one server, so the newest recorded
 * request belongs to the case at hand. The token rules are checked both through whole requests and
 * through token_transport_allowed alone.
 */
#include "network/cabinet.h"

#include <gtest/gtest.h>

#include "testing/http_server.h"

namespace brindlemar_lib::network {
namespace {

using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::TestServer;

// The reply depends on the target alone. A target without a branch, such as /m or /x, gets the
// default status with the body "ok".
TestServer echo_server(bool tls = false) {
  return TestServer(
      [](const RecordedRequest& req) {
        ScriptedResponse r;
        if (req.target == "/401") {
          r.status = 401;
          r.reason = "Unauthorized";
          r.body = R"({"error":"bad token"})";
        } else if (req.target == "/204") {
          r.status = 204;
          r.reason = "No Content";
        } else if (req.target == "/1251") {
          r.headers = {{"Content-Type", "application/json; charset=windows-1251"}};
          // The lone byte C4 is not valid UTF-8, so the expected Д can come only from decoding by
          // the charset label.
          r.body = "\"\xc4\"";
        } else if (req.target == "/latin1") {
          r.headers = {{"Content-Type", "application/json; charset=ISO-8859-1"}};
          // Byte 80 tells the two charsets apart: it is the euro sign in windows-1252 but a
          // control character in strict ISO-8859-1. E9 is é in both.
          r.body = "\"\x80\xe9\"";
        } else {
          r.body = "ok";
        }
        return r;
      },
      tls);
}

TEST(Cabinet, MethodTable) {
  // Method names match in any letter case. An absent, empty or unknown name falls back to GET
  // rather than failing, and so do HEAD and OPTIONS.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "GET"}, {"get", "GET"},       {"post", "POST"}, {"Patch", "PATCH"},
      {"PUT", "PUT"},        {"delete", "DELETE"}, {"HEAD", "GET"},  {"OPTIONS", "GET"},
      {"", "GET"},           {"p0st", "GET"},
  };
  TestServer server = echo_server();
  for (const auto& [method, want] : cases) {
    auto answer = cabinet_request({server.url("/m"), method, std::nullopt, std::nullopt},
                                  testing::test_client());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(server.requests().back().method, want) << method.value_or("(absent)");
    EXPECT_EQ(server.requests().back().header("user-agent"), "BRINDLEMAR/2.0");
    EXPECT_EQ(server.requests().back().header("accept"), "application/json");
  }
}

// The whole request within 30 s, at most ten redirects in a row.
TEST(Cabinet, ClientLimits) {
  // Reading the built configuration checks the limits without a request that has to run for 30 s.
  const http::ClientConfig config = cabinet_client_config(testing::test_client());
  EXPECT_EQ(config.timeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(config.max_redirects, 10);
  EXPECT_EQ(config.user_agent, "BRINDLEMAR/2.0");
}

TEST(Cabinet, TokenAndBodyHeaders) {
  // An absent want_ field means the header must not be sent at all. A token of blanks counts as no
  // token, yet "abc " goes out with its blank, so the blank test does not trim what is sent. An
  // empty body is still a body and brings its content type.
  const struct {
    const char* name;
    std::optional<std::string> token, body;
    std::optional<std::string> want_authorization, want_content_type;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"token", "abc", std::nullopt, "Bearer abc", std::nullopt},
      {"blank token not sent", "  \t", std::nullopt, std::nullopt, std::nullopt},
      {"trailing blank kept", "abc ", std::nullopt, "Bearer abc ", std::nullopt},
      {"empty body", std::nullopt, "", std::nullopt, "application/json"},
      {"body and token", "t", R"({"a":"д"})", "Bearer t", "application/json"},
  };
  TestServer server = echo_server();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer =
        cabinet_request({server.url("/x"), "GET", c.token, c.body}, testing::test_client());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto req = server.requests().back();
    EXPECT_EQ(req.method, "GET");
    if (c.want_authorization) {
      // On the wire, with the token's own blanks.
      EXPECT_NE(req.raw_head.find("\r\nauthorization: " + *c.want_authorization + "\r\n"),
                std::string::npos)
          << req.raw_head;
    } else {
      EXPECT_EQ(req.header("authorization"), std::nullopt);
    }
    EXPECT_EQ(req.header("content-type"), c.want_content_type);
    EXPECT_EQ(req.body, c.body.value_or(""));
    // Content-Length is what separates an empty body from none, since both pass the body
    // comparison above as "". It is expected even though the method is GET.
    EXPECT_EQ(req.header("content-length").has_value(), c.body.has_value());
  }
}

TEST(Cabinet, EveryStatusIsAnAnswer) {
  TestServer server = echo_server(true);
  const struct {
    std::string path;
    std::string json;
  } cases[] = {
      {"/401", R"({"status":401,"body":"{\"error\":\"bad token\"}"})"},
      {"/204", R"({"status":204,"body":""})"},
      {"/1251", R"({"status":200,"body":"\"Д\""})"},
      // The label as the web reads it: ISO-8859-1 means windows-1252.
      {"/latin1", R"({"status":200,"body":"\"€é\""})"},
  };
  for (const auto& c : cases) {
    auto answer =
        cabinet_request({server.url(c.path), "POST", "tok", "{}"}, testing::test_client());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Comparing the dumped text also fixes the key order, status before body, and shows that a
    // JSON body stays a string with its quotes escaped rather than becoming a nested object.
    EXPECT_EQ(answer->to_json().dump(), c.json);
  }
}

TEST(Cabinet, TokenOnlyOverHttpsOrLoopback) {
  TestServer server = echo_server();
  for (const char* url :
       {"http://portal.invalid/api", "http://10.0.0.1/api", "HTTP://Example.com/api"}) {
    auto refused = cabinet_request({url, "GET", "secret", std::nullopt}, testing::test_client());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(
        refused.error(),
        std::string("Refusing to send the access token over an unencrypted connection (URL: ") +
            url + ")");
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(token_transport_allowed("https://portal.invalid/api"));
  EXPECT_TRUE(token_transport_allowed("http://localhost:1/api"));
  EXPECT_TRUE(token_transport_allowed("http://[::1]:1/api"));
  EXPECT_TRUE(token_transport_allowed("http://127.0.0.5/api"));
  EXPECT_FALSE(token_transport_allowed("http://127.0.0.1.example.com/api"));
  EXPECT_FALSE(token_transport_allowed("http://[::ffff:127.0.0.1]:1/api"));
  // Without a token plain http is fine.
  EXPECT_TRUE(token_transport_allowed(server.url()));
}

TEST(Cabinet, FailuresAreTheClientsOwnText) {
  const testing::RefusingTcpPort dead_port;
  auto refused = cabinet_request({"http://127.0.0.1:" + std::to_string(dead_port.port()) + "/",
                                  std::nullopt, std::nullopt, std::nullopt},
                                 testing::test_client());
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());
  // A result of 0 from find means that the text starts with "Failed".
  EXPECT_EQ(refused.error().find("Failed"), 0u) << refused.error();

  TestServer server = echo_server();
  // The line break in the token would otherwise end the authorization header and start a header
  // named x. The URL passes the transport rule, so the refusal comes from the header check, before
  // anything reaches the server.
  auto control =
      cabinet_request({server.url(), "GET", "a\r\nx: y", std::nullopt}, testing::test_client());
  ASSERT_FALSE(control.has_value());
  EXPECT_EQ(control.error(),
            "invalid value of header `authorization`: control characters are not allowed");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace brindlemar_lib::network
