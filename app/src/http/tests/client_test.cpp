/*
 * Drives the client end to end against local servers that answer from a script and record what
 * they received, so both sides of an exchange can be compared. Helpers build the client with the
 * test CA and an empty environment, which keeps the machine's own proxy settings out. The tests go
 * through headers, failure stages, limits, time-outs, redirects, TLS and HTTP/2, and end with
 * proxies. Where a request must not go out, the server's request count proves it.
 */
#include "http/client.h"

#include <gtest/gtest.h>

#include "testing/http_server.h"

namespace brindlemar_lib::http {
namespace {

namespace fs = std::filesystem;

using testing::env_of;
using testing::ScriptedResponse;
using testing::TestServer;

// Tests start from this answer and change the status, headers or delays on the returned copy, so
// each script shows only what matters to its case.
ScriptedResponse ok(std::string body = "hello") {
  ScriptedResponse r;
  r.body = std::move(body);
  return r;
}

// A CA file already set in the config is kept; that is how a test can opt out of trusting the test
// CA. The check is EXPECT because ASSERT returns without a value and compiles only in a void
// function.
HttpClient client_with(ClientConfig config, sys::EnvLookup env = env_of({})) {
  if (!config.ca_file) config.ca_file = testing::TestCa::get().ca_cert;
  auto c = HttpClient::build(std::move(config), std::move(env));
  EXPECT_TRUE(c.has_value()) << c.error();
  return *c;
}

HttpRequest get(std::string url, HeaderList headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

// Header order and spelling are part of the contract: the server must see the names as the caller
// wrote them, and an empty value must still be sent as a header, not dropped.
TEST(HttpClient, SendsHeadersInOrderAndReturnsTheFinalHead) {
  TestServer server([](const auto&) {
    ScriptedResponse r = ok("body");
    // Two spellings of one name make the lookup below show that it ignores case and takes the
    // first. The trailing tab is trimmed while the two inner blanks stay.
    r.headers = {{"X-One", "a  b\t"}, {"x-one", "second"}, {"Empty", ""}};
    return r;
  });
  ClientConfig config;
  config.user_agent = "Agent/1";
  auto response = client_with(config).send(
      get(server.url("/p?q=1"), {{"accept", "*/*"}, {"x-empty", ""}, {"x-b", "2"}}));
  ASSERT_TRUE(response.has_value()) << response->body;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "body");
  EXPECT_TRUE(response->body_read);
  EXPECT_EQ(response->header("x-ONE"), "a  b");  // first occurrence; outer blanks are the layer's
  EXPECT_EQ(response->header("empty"), "");

  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/p?q=1");
  std::vector<std::string> names;
  for (const auto& [name, value] : req.headers) names.push_back(name);
  // Host and User-Agent come before the caller's own headers. The exact list also proves that
  // nothing else was added.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "accept", "x-empty", "x-b"}));
  EXPECT_EQ(req.header("user-agent"), "Agent/1");
  EXPECT_EQ(req.header("x-empty"), "");
  EXPECT_EQ(req.header("accept-encoding"), std::nullopt);
}

// The value is refused rather than cleaned: a line break in it would otherwise start a header line
// of its own. The user agent goes through the same rule, but already when the client is built.
TEST(HttpClient, ControlCharactersAreRefusedBeforeAnyRequest) {
  TestServer server([](const auto&) { return ok(); });
  // The value with a zero byte needs its length of 3, or the string would be just "a" and pass as
  // valid.
  for (const std::string& bad : std::vector<std::string>{"a\r\nx-injected: 1", "a\nb", "a\rb",
                                                         std::string("a\0b", 3), "a\x7f"}) {
    auto response = client_with({}).send(get(server.url(), {{"x-hwid", bad}}));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, HttpError::Stage::before_head);
    EXPECT_EQ(response.error().message,
              "invalid value of header `x-hwid`: control characters are not allowed");
  }
  ClientConfig config;
  config.user_agent = "UA\r\nx: y";
  auto built = HttpClient::build(config, env_of({}));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "invalid user agent: control characters are not allowed");
  // This count must be read before the last request, which is valid and does reach the server.
  EXPECT_EQ(server.request_count(), 0u);
  // A tab and non-ASCII bytes are fine.
  EXPECT_TRUE(client_with({}).send(get(server.url(), {{"x", "a\tb \xd0\xb4"}})).has_value());
}

// The stage tells a caller whether any of the answer had arrived, so each kind of failure is
// forced on its own: a body cut short, a refused connection and a URL that cannot be used.
TEST(HttpClient, FailureStageBeforeOrAfterTheHead) {
  // The head arrives whole and only the body ends early, so the failure belongs after the head.
  TestServer truncated([](const auto&) {
    ScriptedResponse r = ok("part");
    r.truncate_body = true;
    return r;
  });
  auto after = client_with({}).send(get(truncated.url()));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().stage, HttpError::Stage::after_head);

  // The object stays alive during the request so that its port number is not taken by a listener
  // in the meantime.
  const testing::RefusingTcpPort dead_port;
  auto refused = client_with({}).send(get("http://127.0.0.1:" + std::to_string(dead_port.port())));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, HttpError::Stage::before_head);
  EXPECT_NE(refused.error().message.find("127.0.0.1"), std::string::npos);

  TestServer untouched([](const auto&) { return ok(); });
  for (const std::string& url :
       {std::string("not a url"), std::string("ftp://127.0.0.1/x"), std::string(""),
        untouched.url("/a\r\nx-injected: 1"), untouched.url().substr(7)}) {
    auto bad = client_with({}).send(get(url));
    ASSERT_FALSE(bad.has_value()) << url;
    EXPECT_EQ(bad.error().stage, HttpError::Stage::before_head);
    EXPECT_FALSE(bad.error().message.empty());
  }
  EXPECT_EQ(untouched.request_count(), 0u);
}

// A body past the request's limit ends the transfer after the head, however it is taken.
TEST(HttpClient, BodyLimit) {
  // The path gives the body's size: "/1001" is answered with 1001 bytes.
  TestServer server([](const testing::RecordedRequest& req) {
    return ok(std::string(std::stoul(req.target.substr(1)), 'b'));
  });
  struct Case {
    std::optional<std::size_t> limit;
    std::size_t size;
    bool streamed;  // through on_body
    bool fits;
  };
  // The limit is inclusive: 1000 bytes pass a limit of 1000 and 1001 do not, whether the body is
  // collected or streamed. Without a limit, 300000 bytes arrive whole.
  const Case cases[] = {
      {1000, 1001, false, false}, {1000, 1001, true, false},           {1000, 1000, false, true},
      {1000, 1000, true, true},   {std::nullopt, 300000, false, true},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(server.url("/" + std::to_string(c.size)));
    request.max_body_bytes = c.limit;
    std::size_t streamed = 0;
    if (c.streamed) {
      // Returning true accepts each piece, so in the streamed cases only the limit can end the
      // transfer.
      request.on_body = [&](std::string_view bytes) {
        streamed += bytes.size();
        return true;
      };
    }
    auto response = client_with({}).send(request);
    if (c.fits) {
      ASSERT_TRUE(response.has_value()) << c.size << ": " << response.error().message;
      // With on_body set the bytes go to the handler and the response's body stays empty, so the
      // size is taken from whichever side received them.
      EXPECT_EQ(c.streamed ? streamed : response->body.size(), c.size);
    } else {
      ASSERT_FALSE(response.has_value()) << c.size;
      EXPECT_EQ(response.error().stage, HttpError::Stage::after_head);
      EXPECT_EQ(response.error().message, "response body larger than 1000 bytes");
    }
  }
  // The message uses whole megabytes where it can: 33554432 bytes read as 32 MB, while 1000 above
  // stays in bytes.
  EXPECT_EQ(body_limit_message(32 * 1024 * 1024), "response body larger than 32 MB");
}

// A Content-Length the server made up costs no more memory than the limit: here the chunked body
// decides its length, and the declared terabyte is never set aside.
TEST(HttpClient, MadeUpContentLengthIsNotSetAside) {
  // A bare socket plays the server, because the answer carries two contradicting lengths.
  const int listener = testing::listening_socket();
  const std::uint16_t port = testing::port_of(listener);
  std::thread peer([listener] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The request is read first, since closing a socket with unread input can reset the connection
    // and lose the answer.
    testing::read_request_head(fd);
    // The chunk size is hexadecimal: "a" announces the ten digits, and the chunk of size 0 ends
    // the body. Under HTTP/1.1, chunked encoding overrides Content-Length.
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\na\r\n0123456789\r\n0\r\n\r\n";
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(fd);
  });
  HttpRequest request = get("http://127.0.0.1:" + std::to_string(port) + "/");
  // The reservation is the smaller of the declared 1000000000000 bytes and these 33554432.
  request.max_body_bytes = 32 * 1024 * 1024;
  auto response = client_with({}).send(request);
  // The join comes before the fatal checks: if one of them returned while the thread was still
  // joinable, its destructor would terminate the whole test program.
  peer.join();
  close(listener);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "0123456789");
}

// The time-out covers the whole request: waiting for the head and reading the body.
TEST(HttpClient, TotalTimeOut) {
  using namespace std::chrono_literals;
  ClientConfig config;
  // This is far below the server's delay of 1.5 s, so a slow machine still sees the time-out
  // first.
  config.timeout = 300ms;
  const struct {
    const char* path;
    HttpError::Stage stage;
  } cases[] = {{"/head", HttpError::Stage::before_head}, {"/body", HttpError::Stage::after_head}};
  for (const auto& c : cases) {
    // One server per case: it answers one connection at a time.
    TestServer server([](const testing::RecordedRequest& req) {
      // The conditional picks which delay to set. Delaying the body lets the head through at once,
      // so the same time-out is then reported as after the head.
      ScriptedResponse r = ok("late");
      (req.target == "/head" ? r.delay_head : r.delay_body) = 1500ms;
      return r;
    });
    // The server would answer in full after 1.5 s; only the time-out makes this fail.
    auto response = client_with(config).send(get(server.url(c.path)));
    ASSERT_FALSE(response.has_value()) << c.path;
    EXPECT_EQ(response.error().stage, c.stage) << c.path;
    EXPECT_NE(response.error().message.find("timed out"), std::string::npos)
        << response.error().message;
  }
}

// Stopping at the head is the caller's choice and not a failure: send returns the response with
// its status, and body_read tells the unread body from one that was really empty.
TEST(HttpClient, StopAtHeadLeavesTheBodyUnread) {
  TestServer server([](const auto&) {
    ScriptedResponse r = ok(std::string(200000, 'x'));
    r.status = 404;
    r.reason = "Not Found";
    return r;
  });
  HttpRequest request = get(server.url());
  // The handler returns false for the 404, which makes the header callback abort the transfer
  // before any body byte is kept.
  request.on_head = [](const HttpResponse& head) { return head.status == 200; };
  auto response = client_with({}).send(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 404);
  EXPECT_FALSE(response->body_read);
  EXPECT_EQ(response->body, "");
}

TEST(HttpClient, RedirectsFollowedUpToTheLimit) {
  // Declared before the server so that it outlives the handler, which holds it by reference. It is
  // still null here and must be filled before "/away" is requested.
  std::unique_ptr<TestServer> other;
  TestServer server([&](const testing::RecordedRequest& req) {
    ScriptedResponse r;
    if (req.target == "/end") return ok("done");
    if (req.target == "/away") {
      r.status = 302;
      r.headers = {{"Location", other->url("/there")}};
      return r;
    }
    if (req.target == "/post") {
      r.status = 303;
      r.headers = {{"Location", "/end"}};
      return r;
    }
    // "/r3" gives 3 and redirects to "/r4". From "/r10" on, the target is "/end", so the starting
    // number sets how many redirects a request meets.
    const int hop = std::stoi(req.target.substr(2));
    r.status = 301;
    r.headers = {{"Location", "/r" + std::to_string(hop + 1)}};
    if (hop >= 10) r.headers = {{"Location", "/end"}};
    return r;
  });
  other = std::make_unique<TestServer>([](const auto&) { return ok("other"); });

  // /r0 -> /r1 ... -> /r10 -> /end: eleven redirects.
  auto too_many = client_with({}).send(get(server.url("/r0")));
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message, "Maximum (10) redirects followed");
  // Nine redirects lead from /r1 to /r10 and one more to /end, which is exactly the limit of ten.
  auto ten = client_with({}).send(get(server.url("/r1")));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->body, "done");
  // The response carries the URL that answered in the end, not the one asked for.
  EXPECT_EQ(ten->url, server.url("/end"));

  ClientConfig no_follow;
  // With a maximum of 0 a redirect is an ordinary answer: the caller gets the 301 itself instead
  // of the error for too many redirects.
  no_follow.max_redirects = 0;
  auto answered = client_with(no_follow).send(get(server.url("/r1")));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->status, 301);

  // Credentials stay with their origin; a 303 turns a POST into a GET without its body.
  auto away = client_with({}).send(
      get(server.url("/away"), {{"authorization", "Bearer t"}, {"accept", "application/json"}}));
  ASSERT_TRUE(away.has_value());
  EXPECT_EQ(away->body, "other");
  // The second server differs only in its port, and that is enough to make it another origin. The
  // harmless accept header still goes along.
  EXPECT_EQ(other->requests().at(0).header("authorization"), std::nullopt);
  EXPECT_EQ(other->requests().at(0).header("accept"), "application/json");

  HttpRequest post = get(server.url("/post"), {{"content-type", "application/json"}});
  post.method = "POST";
  post.body = "{}";
  ASSERT_TRUE(client_with({}).send(post).has_value());
  const auto last = server.requests().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.target, "/end");
  // The content type described the body that was dropped, so it has to go with it.
  EXPECT_EQ(last.header("content-type"), std::nullopt);
  EXPECT_EQ(last.body, "");
}

// 307 and 308 repeat the request as it was: method, body and content type.
TEST(HttpClient, TemporaryAndPermanentRedirectsKeepTheRequest) {
  TestServer server([](const testing::RecordedRequest& req) {
    ScriptedResponse r;
    if (req.target == "/307" || req.target == "/308") {
      // The path doubles as the status, so "/308" is answered with 308.
      r.status = std::stoi(req.target.substr(1));
      r.headers = {{"Location", "/end"}};
      return r;
    }
    return ok("done");
  });
  struct Case {
    const char* target;
    const char* method;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"/307", "POST", R"({"a":1})"},
      {"/308", "POST", R"({"b":2})"},
      {"/307", "GET", std::nullopt},
      {"/308", "PUT", "[3]"},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(server.url(c.target));
    request.method = c.method;
    request.body = c.body;
    // The content type is set only together with a body, so the last check can expect it to be
    // absent for the plain GET.
    if (c.body) request.headers = {{"content-type", "application/json"}};
    auto response = client_with({}).send(request);
    ASSERT_TRUE(response.has_value()) << c.target << ": " << response.error().message;
    EXPECT_EQ(response->body, "done") << c.target;
    EXPECT_EQ(response->url, server.url("/end"));
    // The last recorded request is the one after the redirect; the first hop is recorded before
    // it.
    const auto last = server.requests().back();
    EXPECT_EQ(last.target, "/end");
    EXPECT_EQ(last.method, c.method) << c.target;
    EXPECT_EQ(last.body, c.body.value_or("")) << c.target;
    EXPECT_EQ(last.header("content-type"),
              c.body ? std::optional<std::string>("application/json") : std::nullopt)
        << c.target;
  }
}

// An absent body and an empty one differ: POST with "" must still send a Content-Length, while GET
// and DELETE without a body send none. A GET with a body must stay a GET, although libcurl by
// itself turns a request with post fields into a POST.
TEST(HttpClient, MethodsAndBodies) {
  TestServer server([](const auto&) { return ok(); });
  const struct {
    std::string method;
    std::optional<std::string> body;
  } cases[] = {{"GET", std::nullopt}, {"GET", "{}"},   {"POST", ""},
               {"PUT", "[1]"},        {"PATCH", "{}"}, {"DELETE", std::nullopt}};
  for (const auto& c : cases) {
    HttpRequest request = get(server.url());
    request.method = c.method;
    request.body = c.body;
    ASSERT_TRUE(client_with({}).send(request).has_value());
    const auto req = server.requests().back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.body, c.body.value_or(""));
    EXPECT_EQ(req.header("content-length").has_value(), c.body.has_value()) << c.method;
    EXPECT_EQ(req.header("expect"), std::nullopt);
  }
}

TEST(HttpClient, CertificatesAreChecked) {
  // The second argument makes this server speak TLS, with a certificate that the test CA vouches
  // for.
  TestServer tls([](const auto&) { return ok("secure"); }, true);
  auto trusted = client_with({}).send(get(tls.url()));
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
  EXPECT_EQ(trusted->body, "secure");

  // Same server, system trust store only: the test CA is unknown there.
  auto system = HttpClient::build({}, env_of({}))->send(get(tls.url()));
  ASSERT_FALSE(system.has_value());
  // The handshake fails before any HTTP is exchanged, hence the stage before the head.
  EXPECT_EQ(system.error().stage, HttpError::Stage::before_head);
  EXPECT_NE(system.error().message.find("certificate"), std::string::npos)
      << system.error().message;

  // The certificate names 127.0.0.1 and localhost, not 127.0.0.2.
  auto wrong_name = client_with({}).send(get("https://127.0.0.2:" + std::to_string(tls.port())));
  ASSERT_FALSE(wrong_name.has_value());
}

// An HTTP/2 answer has no reason phrase, and libcurl reports its status line as "HTTP/2 200". The
// first space is at 6 there, so the three characters from 7 give the code.
TEST(HttpClient, Http2WithNghttpd) {
  const fs::path htdocs = testing::make_temp_dir("bm-htdocs");
  testing::write_file(htdocs / "sub.txt", "vless://node");
  testing::Nghttpd server(htdocs);
  ASSERT_TRUE(server.ready());
  auto response = client_with({}).send(get(server.url("/sub.txt"), {{"accept", "*/*"}}));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "vless://node");
  EXPECT_TRUE(response->has_header("content-length"));
  auto missing = client_with({}).send(get(server.url("/none")));
  ASSERT_TRUE(missing.has_value());
  // A 404 is a complete answer, so it comes back as a response and not as an error.
  EXPECT_EQ(missing->status, 404);
}

// Which proxy the environment picks, shown against a real tinyproxy and a direct server.
TEST(HttpClient, EnvironmentProxyVariables) {
  testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.ready());
  TestServer server([](const testing::RecordedRequest& req) {
    // A proxy adds at least one of these headers on the way, so the body of the answer tells which
    // route the request took.
    return ok(req.header("via").has_value() || req.header("x-forwarded-for").has_value()
                  ? "proxied"
                  : "direct");
  });
  const std::string p = "http://127.0.0.1:" + std::to_string(proxy.port());
  // A proxy address that refuses connections marks the wrong route: a case that names it and still
  // succeeds did not use it, and one expected to fail must have tried it.
  const testing::RefusingTcpPort dead_port;
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port.port());
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    // Not looked at when the case is expected to fail, since there is no body to tell the route
    // then.
    bool through_proxy;
    bool fails;
  } cases[] = {
      {"none", {}, false, false},
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", p}}, true, false},
      {"lower-case http_proxy", {{"http_proxy", p}}, true, false},
      {"lower-case wins", {{"http_proxy", p}, {"HTTP_PROXY", dead}}, true, false},
      {"ALL_PROXY", {{"ALL_PROXY", p}}, true, false},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", dead}}, false, false},
      {"empty value is unset", {{"http_proxy", ""}, {"HTTP_PROXY", p}}, true, false},
      {"NO_PROXY exempts", {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}}, false, false},
      {"NO_PROXY star", {{"HTTP_PROXY", dead}, {"no_proxy", "*"}}, false, false},
      {"NO_PROXY other host", {{"HTTP_PROXY", dead}, {"NO_PROXY", "example.com"}}, false, true},
      {"NO_PROXY a suffix without a label boundary",
       {{"HTTP_PROXY", p}, {"NO_PROXY", "27.0.0.1"}},
       true,
       false},
      {"NO_PROXY an address block of one",
       {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1/32"}},
       false,
       false},
      {"NO_PROXY the loopback block",
       {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.0/8"}},
       false,
       false},
      {"NO_PROXY a block elsewhere", {{"HTTP_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client is built for each case, with the case's variables as its whole environment.
    auto response = client_with({}, env_of(c.env)).send(get(server.url()));
    if (c.fails) {
      EXPECT_FALSE(response.has_value());
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, c.through_proxy ? "proxied" : "direct");
  }

  // An explicit proxy is used whatever NO_PROXY says, and a direct client ignores HTTP_PROXY.
  ClientConfig fixed;
  // The exemption for every host applies to proxies taken from the environment, so it must not
  // switch this one off.
  fixed.proxy = ProxyChoice::fixed(p);
  auto via = client_with(fixed, env_of({{"NO_PROXY", "*"}})).send(get(server.url()));
  ASSERT_TRUE(via.has_value());
  EXPECT_EQ(via->body, "proxied");
  ClientConfig direct;
  direct.proxy = ProxyChoice::direct();
  // The environment names the refusing port, so the request would fail if the client read it in
  // spite of the direct setting.
  auto no = client_with(direct, env_of({{"HTTP_PROXY", dead}})).send(get(server.url()));
  ASSERT_TRUE(no.has_value());
  EXPECT_EQ(no->body, "direct");
}

// https URLs tunnel through HTTPS_PROXY (CONNECT) with the server's certificate still checked.
TEST(HttpClient, HttpsThroughTinyproxy) {
  testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.ready());
  TestServer tls([](const auto&) { return ok("secure"); }, true);
  const std::string p = "http://127.0.0.1:" + std::to_string(proxy.port());
  const testing::RefusingTcpPort dead_port;
  // HTTP_PROXY points here in the first case, so success shows that an https URL takes its proxy
  // from HTTPS_PROXY.
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port.port());

  auto via =
      client_with({}, env_of({{"HTTPS_PROXY", p}, {"HTTP_PROXY", dead}})).send(get(tls.url()));
  ASSERT_TRUE(via.has_value()) << via.error().message;
  EXPECT_EQ(via->body, "secure");
  auto through_dead = client_with({}, env_of({{"https_proxy", dead}})).send(get(tls.url()));
  EXPECT_FALSE(through_dead.has_value());
  ClientConfig system_trust;
  // Setting a CA file keeps the helper from adding the test CA, so the certificate must be refused
  // even though the tunnel itself works.
  system_trust.ca_file = "/etc/ssl/certs/ca-certificates.crt";
  auto untrusted = client_with(system_trust, env_of({{"HTTPS_PROXY", p}})).send(get(tls.url()));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos);
  // Only the first client got a request through: the second never reached the server, and the
  // third broke off in the handshake before sending one.
  EXPECT_EQ(tls.request_count(), 1u);
}

// A proxy without a scheme is accepted. Refused are a port above 65535, a port that is not a
// number, an empty host and a line break.
TEST(HttpClient, ProxyUrlCheck) {
  EXPECT_TRUE(check_proxy_url("http://127.0.0.1:10809").has_value());
  EXPECT_TRUE(check_proxy_url("127.0.0.1:8080").has_value());
  for (const char* bad :
       {"http://127.0.0.1:99999", "http://127.0.0.1:abc", "http://:80", "http://a\nb"}) {
    EXPECT_FALSE(check_proxy_url(bad).has_value()) << bad;
  }
  ClientConfig config;
  config.proxy = ProxyChoice::fixed("http://127.0.0.1:70000");
  // The same check runs when the client is built, so port 70000 is reported there and not at the
  // first request.
  EXPECT_FALSE(HttpClient::build(config, env_of({})).has_value());
}

}  // namespace
}  // namespace brindlemar_lib::http
