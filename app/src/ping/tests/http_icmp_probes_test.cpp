#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fstream>
#include <thread>

#include "ping/probes.h"
#include "ping/tests/peers.h"
#include "testing/fake_clock.h"

namespace brindlemar_lib::ping {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::run;
namespace fs = std::filesystem;

fs::path private_dir(const std::string& what) {
  static int counter = 0;
  auto dir = fs::temp_directory_path() /
             ("bm-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The limits the commands run with (the probes' own tests show each limit ends its stage).
TEST(ProbeLimits, TheCommandsLimits) {
  const ProbeLimits limits = ProbeEnv{}.limits;
  const struct {
    const char* stage;
    std::chrono::milliseconds ProbeLimits::*limit;
    std::chrono::milliseconds want;
  } cases[] = {
      {"http_ping request", &ProbeLimits::http_request, 3000ms},
      {"http_ping fallback connect", &ProbeLimits::tcp_connect, 2000ms},
      {"icmp_ping run", &ProbeLimits::icmp_run, 4000ms},
  };
  for (const auto& c : cases) EXPECT_EQ(limits.*c.limit, c.want) << c.stage;
  EXPECT_EQ(limits.icmp_tool_seconds, 2);
}

TEST(HttpPing, MethodChoice) {
  for (const char* head : {"HEAD", "Head", "head", "hEaD"})
    EXPECT_TRUE(is_head_method(head)) << head;
  for (const char* get : {"get", "GET", "POST", "", "heads", "hea", " head"}) {
    EXPECT_FALSE(is_head_method(get)) << get;
  }
}

// How late the peer answers.
struct PeerDelays {
  std::optional<int> early_ms;  // an interim 103 head first, the final head that much later
  int head_ms = 0;              // the head that much after the request
  int accept_ms = 0;            // the TLS handshake that much after the connection
};

// A self-signed certificate for another name, answering with a given status.
class HttpsPeer {
 public:
  explicit HttpsPeer(int status, PeerDelays delays = {})
      : dir_(private_dir("https")),
        cert_(testing::make_certificate(dir_)),
        server_(arguments(status, delays)),
        port_(static_cast<std::uint16_t>(std::stoi(server_.read_line()))) {}
  ~HttpsPeer() { fs::remove_all(dir_); }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> methods() const { return lines_of(dir_ / "methods.log"); }

 private:
  std::vector<std::string> arguments(int status, const PeerDelays& delays) const {
    std::vector<std::string> args = {
        "/usr/bin/python3",     BM_SOURCE_DIR "/app/src/ping/tests/https_peer.py",
        cert_.cert.string(),    cert_.key.string(),
        std::to_string(status), (dir_ / "methods.log").string(),
        "--head-delay",         std::to_string(delays.head_ms),
        "--accept-delay",       std::to_string(delays.accept_ms)};
    if (delays.early_ms) {
      args.push_back("--early");
      args.push_back(std::to_string(*delays.early_ms));
    }
    return args;
  }

  fs::path dir_;
  testing::Certificate cert_;
  testing::Child server_;
  std::uint16_t port_;
};

TEST(HttpPing, AnyStatusFromAnUntrustedServerIsATime) {
  HttpsPeer ok(200), missing(404), broken(500);
  auto r = run(http_ping(" 127.0.0.1 ", ok.port(), "Head"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(*r, 3000u);
  ASSERT_TRUE(run(http_ping("127.0.0.1", ok.port(), "")).has_value());
  ASSERT_TRUE(run(http_ping("127.0.0.1", ok.port(), "POST")).has_value());
  EXPECT_EQ(ok.methods(), (std::vector<std::string>{"HEAD", "GET", "GET"}));
  EXPECT_TRUE(run(http_ping("127.0.0.1", missing.port(), "GET")).has_value());
  EXPECT_TRUE(run(http_ping("127.0.0.1", broken.port(), "head")).has_value());
  EXPECT_EQ(missing.methods(), std::vector<std::string>{"GET"});
}

// The time is the one to the final head: an interim 1xx head before it counts for nothing.
TEST(HttpPing, InterimHeadIsNotTheAnswer) {
  constexpr int kEarlyMs = 700;
  const std::pair<const char*, int> cases[] = {{"GET", 200}, {"HEAD", 200}, {"get", 404}};
  for (const auto& [method, status] : cases) {
    HttpsPeer peer(status, {.early_ms = kEarlyMs});
    auto r = run(http_ping("127.0.0.1", peer.port(), method));
    ASSERT_TRUE(r.has_value()) << method << ": " << r.error();
    EXPECT_GE(*r, static_cast<std::uint64_t>(kEarlyMs)) << method;
  }
}

// The time runs from the start to the head: a server slow to make TLS or slow to answer is that
// slow in it, whichever stamp the figure is read from.
TEST(HttpPing, SlowHandshakeAndSlowHeadAreInTheTime) {
  constexpr int kDelayMs = 400;
  const std::pair<const char*, PeerDelays> cases[] = {
      {"GET", {.early_ms = std::nullopt, .head_ms = kDelayMs, .accept_ms = 0}},
      {"HEAD", {.early_ms = std::nullopt, .head_ms = kDelayMs, .accept_ms = 0}},
      {"GET", {.early_ms = std::nullopt, .head_ms = 0, .accept_ms = kDelayMs}},
      {"HEAD", {.early_ms = std::nullopt, .head_ms = 0, .accept_ms = kDelayMs}},
  };
  for (const auto& [method, delays] : cases) {
    HttpsPeer peer(200, delays);
    auto r = run(http_ping("127.0.0.1", peer.port(), method));
    ASSERT_TRUE(r.has_value()) << method << ": " << r.error();
    EXPECT_GE(*r, static_cast<std::uint64_t>(kDelayMs))
        << method << " head " << delays.head_ms << " ms, accept " << delays.accept_ms << " ms";
  }
}

TEST(HttpPing, PlainTcpPortFallsBackAndNothingListeningFails) {
  // A request that overruns the wait still runs on; this pool ends it before the test does, so it
  // cannot meet TLS being torn down at exit.
  asio::thread_pool pool(1);
  ProbeEnv env;
  env.blocking = pool.get_executor();
  env.limits.http_request = 400ms;
  // The clock moves 10 s past the request's start, none during the fallback connect.
  auto clock = brindlemar_lib::testing::FakeClock::holding({}, 10s);
  env.clock = clock.clock();
  // The listener never answers the TLS hello; the request times out and the connect is timed.
  testing::TcpListener plain;
  auto r = run(http_ping("127.0.0.1", plain.port(), "GET", env));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(*r, 10000u);
  const brindlemar_lib::testing::RefusingTcpPort dead_port;
  EXPECT_EQ(error_of(run(http_ping("127.0.0.1", dead_port.port(), "GET", env))),
            "no http/tcp reply");
}

TEST(IcmpPing, ParsesTheRoundTripTime) {
  struct Case {
    const char* output;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"64 bytes from 192.0.2.1: icmp_seq=0 ttl=64 time=23.456 ms", 23},
      {"time=0.5 ms", 1},
      {"time=12.49 ms", 12},
      {"time=2.5", 3},
      {"time=-3.2 ms", 0},
      {"time=ms time=abc time=7.6ms time=4", 4},
      {"xtime=9 time= time=+1.5", 2},
      {"round-trip min/avg/max = 1.0/2.0/3.0 ms\n100% packet loss", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ping_time(c.output), c.expected) << c.output;
}

TEST(IcmpPing, RealPingOnLoopback) {
  auto r = run(icmp_ping("127.0.0.1"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(*r, 2000u);
}

class FakePing {
 public:
  FakePing() : dir_(private_dir("ping")) {
    fs::create_symlink(fs::path(BM_SOURCE_DIR) / "tests/fakes/bin/ping", dir_ / "ping");
    env_.tools = sys::ToolPath(dir_);
  }
  ~FakePing() { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  std::vector<std::string> args() const { return lines_of(dir_ / "ping.log"); }
  ProbeEnv& env() { return env_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  ProbeEnv env_;
};

TEST(IcmpPing, RunsPingOnceWithTheHostAfterTheOptions) {
  FakePing fake;
  fake.write("ping.out", "PING x\n64 bytes from x: icmp_seq=1 ttl=64 time=23.456 ms\n");
  EXPECT_EQ(run(icmp_ping("  node.test ", fake.env())), PingResult(23));
  EXPECT_EQ(fake.args(), (std::vector<std::string>{"-c", "1", "-W", "2", "--", "  node.test "}));

  fake.write("ping.out", "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n");
  EXPECT_EQ(error_of(run(icmp_ping("node.test", fake.env()))), "no ICMP reply");
}

TEST(IcmpPing, RefusesAHostThatLooksLikeAnOption) {
  FakePing fake;
  EXPECT_EQ(error_of(run(icmp_ping("-fI", fake.env()))), "invalid host: -fI");
  EXPECT_FALSE(fs::exists(fake.dir() / "ping.log"));
}

TEST(IcmpPing, TimeoutAndSpawnFailure) {
  FakePing slow;
  slow.write("ping.sleep", "3");
  slow.write("ping.out", "time=1 ms\n");
  slow.env().limits.icmp_run = 300ms;
  EXPECT_EQ(error_of(run(icmp_ping("node.test", slow.env()))), "timeout");

  // Queued behind other work for longer than its limit, a probe has not timed out: its limit
  // runs from the tool's start.
  FakePing queued;
  queued.write("ping.out", "64 bytes from x: icmp_seq=1 ttl=64 time=23.456 ms\n");
  queued.env().limits.icmp_run = 1000ms;
  asio::thread_pool one(1);
  queued.env().blocking = one.get_executor();
  asio::post(one, [] { std::this_thread::sleep_for(1500ms); });
  EXPECT_EQ(run(icmp_ping("node.test", queued.env())), PingResult(23));
  one.join();

  FakePing broken;
  fs::remove(broken.dir() / "ping");
  broken.write("ping", "#!/nonexistent/interpreter\n");
  fs::permissions(broken.dir() / "ping", fs::perms::owner_all);
  EXPECT_EQ(error_of(run(icmp_ping("node.test", broken.env()))),
            "ping spawn failed: No such file or directory");
}

}  // namespace
}  // namespace brindlemar_lib::ping
