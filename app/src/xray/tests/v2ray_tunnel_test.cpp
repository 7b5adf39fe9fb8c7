// Debian's v2ray as both ends of a tunnel: a server with VLESS and VMess inbounds over HTTP/2 and
// TLS, each answering only on its own path (VMess only for its own host name too), and a
// Shadowsocks inbound, and our generated document run through start_core as the local core
// (tests/fakes/bin/v2ray-as-xray maps the Xray command line). A SOCKS client asks for a name that
// only the server knows how to reach: the server sends every connection to a local HTTP server,
// so an answer proves the document carried the request through the tunnel.
#include <arpa/inet.h>
#include <brindlemar/base64.h>
#include <brindlemar/config.h>
#include <brindlemar/json.h>
#include <brindlemar/parse.h>
#include <brindlemar/routing.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "fake_sidecars.h"
#include "sys/tool_runner.h"
#include "testing/fake_clock.h"
#include "testing/loopback.h"
#include "xray/core.h"

// POSIX leaves the declaration of environ to the program; posix_spawn below hands it to the
// server.
extern char** environ;

namespace brindlemar_lib::xray {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kSsMethod = "aes-256-gcm";
// The colon is there on purpose for the ss links: aes-256-gcm:tunnel-pw:1 gives the right password
// only when it is cut at the first colon.
constexpr const char* kSsPassword = "tunnel-pw:1";
constexpr const char* kH2Path = "/h2-only-here";
constexpr const char* kVmessH2Path = "/vmess-h2/only-here";
constexpr const char* kVmessH2Host = "h2-front.invalid";  // the server answers no other name
constexpr const char* kAnswer = "carried through the tunnel";

using brindlemar_lib::testing::closed_port;
using brindlemar_lib::testing::wait_for_listener;

// Answers every connection with kAnswer and closes it.
class HttpAnswer {
 public:
  HttpAnswer() {
    fd_ = brindlemar_lib::testing::listening_socket(0, 8);
    port_ = brindlemar_lib::testing::port_of(fd_);
    // Started last, because serve() polls fd_ from its first pass and the socket must be open by
    // then.
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpAnswer() {
    // The order matters: the flag ends the loop, join waits until the thread has left it, and only
    // then is the descriptor closed, so the thread cannot poll a number that is closed or already
    // reused.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to stop_ even when nobody connects. A failed or
      // interrupted poll is just another pass.
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // One thread serves every client, so a client that sends nothing would hold up the others
      // and the destructor's join. Each receive gives up after 5 seconds.
      timeval tv{5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // The request is read before answering, since closing a socket with unread data can reset
      // the connection and lose the response.
      brindlemar_lib::testing::read_request_head(client);
      const std::string body = kAnswer;
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      // MSG_NOSIGNAL turns a write to a client that has gone into an error return; otherwise
      // SIGPIPE would end the whole test program.
      send(client, response.data(), response.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The server end: v2ray with the two inbounds, every connection redirected to `target_port`.
class V2rayServer {
 public:
  // A failed step leaves its text in error_ and the object is still constructed, so the caller
  // must look at error() before using the ports.
  V2rayServer(const fs::path& dir, std::uint16_t target_port) : dir_(dir) {
    const fs::path cert = dir / "server.pem", key = dir / "server.key";
    // The key gets no passphrase because the server loads it unattended. The subjectAltName entry
    // is needed as well as the subject: Go checks a host name against it and ignores the common
    // name.
    auto made =
        sys::run_tool("/usr/bin/openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2",
                       "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    if (!made || !made->success()) {
      error_ = "openssl failed: " + (made ? made->err : made.error());
      return;
    }
    // A braced list of pairs that start with a string becomes a JSON object, any other list an
    // array. The extra brace level therefore makes certificates an array holding one object.
    const brindlemar::Json tls = {
        {"certificates", {{{"certificateFile", cert.string()}, {"keyFile", key.string()}}}}};
    const brindlemar::Json config = {
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         {{{"port", vmess_h2_port},
           {"listen", "127.0.0.1"},
           {"protocol", "vmess"},
           {"settings", {{"clients", {{{"id", kUuid}, {"alterId", 0}}}}}},
           {"streamSettings",
            {{"network", "http"},
             {"security", "tls"},
             {"httpSettings", {{"path", kVmessH2Path}, {"host", {kVmessH2Host}}}},
             {"tlsSettings", tls}}}},
          {{"port", h2_port},
           {"listen", "127.0.0.1"},
           {"protocol", "vless"},
           {"settings", {{"clients", {{{"id", kUuid}}}}, {"decryption", "none"}}},
           {"streamSettings",
            {{"network", "http"},
             {"security", "tls"},
             {"httpSettings", {{"path", kH2Path}}},
             {"tlsSettings", tls}}}},
          {{"port", ss_port},
           {"listen", "127.0.0.1"},
           {"protocol", "shadowsocks"},
           {"settings", {{"method", kSsMethod}, {"password", kSsPassword}, {"network", "tcp"}}}}}},
        {"outbounds",
         {{{"protocol", "freedom"},
           {"settings", {{"redirect", "127.0.0.1:" + std::to_string(target_port)}}}}}}};
    const fs::path file = dir / "server.json";
    write_file(file, brindlemar::dump_json(config));
    const fs::path log = dir / "server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so descriptor 1 is the log by now and both
    // output streams end up in it. The message for a server that does not listen shows that log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn wants pointers to writable characters, which these strings provide; they must
    // outlive the call.
    std::string program = "/usr/bin/v2ray", flag = "-config", path = file.string();
    char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
    // The error number is the return value, not errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      error_ = "cannot start v2ray (scripts/setup installs it): " + std::string(strerror(rc));
      // After a failed spawn the content of pid_ is unspecified; -1 keeps the destructor from
      // signalling it.
      pid_ = -1;
      return;
    }
    // A started process is not yet a listening one. If a wait fails, pid_ stays set and the
    // destructor still ends the process.
    if (!wait_for_listener(h2_port, 10s) || !wait_for_listener(vmess_h2_port, 10s) ||
        !wait_for_listener(ss_port, 10s)) {
      error_ = "the v2ray server did not listen: " + read_file(log);
    }
  }
  ~V2rayServer() {
    // The check matters because kill with 0 or -1 addresses many processes, not one. waitpid then
    // collects the killed child so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& error() const { return error_; }

  // The certificate is self-signed, so this one file also serves as the trusted root for the
  // client side.
  const fs::path certificate() const { return dir_ / "server.pem"; }

  // These initializers run before the constructor body, which writes the numbers into the server's
  // configuration.
  const std::uint16_t h2_port = closed_port();
  const std::uint16_t vmess_h2_port = closed_port();
  const std::uint16_t ss_port = closed_port();

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::string error_;
};

// libcurl may deliver a body in several pieces, so each is appended. A return value other than the
// size it passed in would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// GET http://tunnel.target.invalid/ through the SOCKS port, the name resolved by the proxy.
std::expected<std::string, std::string> fetch_through_socks(std::uint16_t socks_port) {
  CURL* curl = curl_easy_init();
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  // With socks5h the proxy gets the name itself. Plain socks5 would look it up locally, and a name
  // under .invalid has no address, so the request would fail before it reached the tunnel.
  const std::string proxy = "socks5h://127.0.0.1:" + std::to_string(socks_port);
  curl_easy_setopt(curl, CURLOPT_URL, "http://tunnel.target.invalid/");
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  // The test has other threads running, so libcurl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // libcurl does not fill the buffer for every failure; when it is empty, the general text for the
  // code is used.
  if (rc != CURLE_OK)
    return std::unexpected(std::string(error[0] ? error : curl_easy_strerror(rc)));
  return body;
}

std::string url_safe_unpadded(std::string text) {
  std::string out = brindlemar::base64_encode(text);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

TEST(V2rayTunnel, GeneratedDocumentsCarryARequest) {
  const fs::path dir = fresh_dir("v2ray-tunnel");
  // Declared before the server and so destroyed after it: the server that redirects connections
  // here is killed first.
  HttpAnswer target;
  V2rayServer server(dir, target.port());
  ASSERT_TRUE(server.error().empty()) << server.error();
  const std::string at = "127.0.0.1:";

  // Each link is tried with a core of its own. The two ss links carry the same account in
  // different forms: the legacy one encodes everything up to the port, the other only the method
  // and password.
  const std::pair<const char*, std::string> links[] = {
      {"vless h2 over TLS with a path",
       "vless://" + std::string(kUuid) + "@" + at + std::to_string(server.h2_port) +
           "?type=http&security=tls&sni=localhost&allowInsecure=1&path=%2Fh2-only-here"
           "#h2"},
      // A vmess link has no switch for an unchecked certificate: the core trusts the server's.
      {"vmess h2 over TLS with a path",
       "vmess://" + brindlemar::base64_encode(brindlemar::dump_json(brindlemar::Json{
                        {"v", "2"},
                        {"ps", "h2"},
                        {"add", "127.0.0.1"},
                        {"port", std::to_string(server.vmess_h2_port)},
                        {"id", kUuid},
                        {"aid", "0"},
                        {"net", "h2"},
                        {"path", kVmessH2Path},
                        {"host", kVmessH2Host},
                        {"tls", "tls"},
                        {"sni", "localhost"}}))},
      {"legacy ss", "ss://" +
                        brindlemar::base64_encode(std::string(kSsMethod) + ":" + kSsPassword + "@" +
                                                  at + std::to_string(server.ss_port)) +
                        "#legacy"},
      {"SIP002 ss", "ss://" + url_safe_unpadded(std::string(kSsMethod) + ":" + kSsPassword) + "@" +
                        at + std::to_string(server.ss_port) + "#sip002"},
  };

  // Go reads its trusted roots from here.
  ASSERT_EQ(setenv("SSL_CERT_FILE", server.certificate().c_str(), 1), 0);
  const fs::path sidecars = fresh_dir("v2ray-sidecars");
  // The core is looked up under the name xray, so the v2ray wrapper is linked under that name.
  fs::create_symlink(fs::path(BM_SOURCE_DIR) / "tests/fakes/bin/v2ray-as-xray", sidecars / "xray");

  for (const auto& [what, link] : links) {
    SCOPED_TRACE(what);
    const std::uint16_t socks = closed_port(), http = closed_port();
    brindlemar::XrayOpts opts;
    opts.routing = brindlemar::empty_routing();
    // AsIs makes routing match the name as asked, without a lookup, which could not succeed for
    // tunnel.target.invalid.
    opts.routing->domain_strategy = "AsIs";
    const brindlemar::VpnNode node = brindlemar::parse_proxy_link(link, "n");
    auto doc = brindlemar::generate_xray_config(node, socks, http, "127.0.0.1", 0, opts);
    ASSERT_TRUE(doc.has_value()) << doc.error();

    XrayState state;
    std::vector<std::thread> watchers;
    CoreEnv env;
    env.sidecars = sys::Sidecars(sidecars);
    const fs::path data = dir / ("data-" + std::to_string(socks));
    env.app_data_dir = [data]() -> std::expected<fs::path, std::string> { return data; };
    env.geo = GeoLocations{std::nullopt, dir / "no-geo"};
    env.emit_exited = [] {};
    env.ports = {socks, http, closed_port()};
    // Tasks are collected instead of detached, so that they can be joined while env and state
    // still exist.
    env.run_detached = [&watchers](std::function<void()> task) {
      watchers.emplace_back(std::move(task));
    };
    auto started = brindlemar_lib::testing::run_to_end(
        start_core(env, state, brindlemar::dump_json(*doc), std::nullopt, kXray));
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(wait_for_listener(socks, 10s)) << "the local core did not open its SOCKS port";

    auto answer = fetch_through_socks(socks);
    // The core is killed before the join: a task that waits for it to exit would otherwise keep
    // join from returning.
    kill_core(state);
    for (auto& w : watchers) w.join();
    // Compared after the clean-up and with EXPECT, so one failing link does not keep the next from
    // being tried. A fetch error becomes part of the compared text and so shows up in the message.
    EXPECT_EQ(answer ? *answer : "failed: " + answer.error(), kAnswer)
        << brindlemar::dump_json(*doc);
  }
}

}  // namespace
}  // namespace brindlemar_lib::xray
