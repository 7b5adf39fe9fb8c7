#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <functional>
#include <future>
#include <thread>

#include "ping/probes.h"
#include "ping/tests/peers.h"
#include "testing/fake_clock.h"

namespace brindlemar_lib::ping {
namespace {

using namespace std::chrono_literals;
using brindlemar_lib::testing::FakeClock;
using brindlemar_lib::testing::RefusingTcpPort;
using testing::closed_port;
using testing::error_of;
using testing::run;
using testing::TcpListener;
using testing::UdpPeer;
using Endpoint = asio::ip::tcp::endpoint;

Endpoint ep(const char* ip, std::uint16_t port) {
  return {asio::ip::make_address(ip), port};
}

network::Lookup fixed_lookup(network::Endpoints answer) {
  return [answer](const std::string&, std::uint16_t) { return answer; };
}

// Limits that never run out, for probes that get an answer or an error from loopback: a busy
// machine cannot turn a late answer into a time-out.
ProbeEnv without_time_outs() {
  ProbeEnv env;
  env.clock = FakeClock::holding().clock();
  return env;
}

TEST(TcpPing, AnswersTheConnectTimeOrTheFailure) {
  TcpListener listener;
  TcpListener v6_listener(0, true);
  const RefusingTcpPort dead_port;
  const std::uint16_t closed = dead_port.port();
  ProbeEnv env = without_time_outs();

  auto ok = run(tcp_ping(" \t127.0.0.1  ", listener.port(), env));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(run(tcp_ping("::1", v6_listener.port(), env)).has_value());
  EXPECT_TRUE(run(tcp_ping("[::1]", v6_listener.port(), env)).has_value());

  EXPECT_EQ(run(tcp_ping("127.0.0.1", closed, env)),
            PingResult(std::unexpected(std::string("Connection failed: Connection refused"))));

  // Addresses are tried in the resolver's order; the first refusing one does not end the attempt.
  env.lookup = fixed_lookup({ep("127.0.0.1", closed), ep("127.0.0.1", listener.port())});
  EXPECT_TRUE(run(tcp_ping("node.test", 1, env)).has_value());

  env.lookup = [](const std::string&,
                  std::uint16_t) -> std::expected<network::Endpoints, std::string> {
    return std::unexpected(std::string("Name or service not known"));
  };
  EXPECT_EQ(error_of(run(tcp_ping("nowhere.test", 80, env))),
            "Connection failed: Name or service not known");
  env.lookup = fixed_lookup({});
  EXPECT_EQ(error_of(run(tcp_ping("empty.test", 80, env))),
            "Connection failed: could not resolve to any addresses");
}

// The figure is the probe clock's time from the start to the connect, the lookup included.
TEST(TcpPing, FigureCountsTheLookupOnTheWaitClock) {
  TcpListener listener;
  auto clock = FakeClock::holding();
  ProbeEnv env;
  env.clock = clock.clock();
  env.lookup = [&clock, port = listener.port()](const std::string&, std::uint16_t) {
    clock.advance(42ms);
    return network::Endpoints{ep("127.0.0.1", port)};
  };
  EXPECT_EQ(run(tcp_ping("node.test", 1, env)), PingResult(42));
}

TEST(TcpPing, TimesOutOnADroppingPeerAndOnAHungResolver) {
  TcpListener full(0, false, 0);
  ASSERT_TRUE(run(tcp_ping("127.0.0.1", full.port())).has_value());  // fills the backlog
  auto clock = FakeClock::holding({2000ms});
  ProbeEnv env;
  env.clock = clock.clock();
  EXPECT_EQ(error_of(run(tcp_ping("127.0.0.1", full.port(), env))), "timeout");
  EXPECT_EQ(clock.waits(), std::vector{2000ms});

  // A lookup that never returns by itself: the probe answers while it still hangs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ProbeEnv hung;
  hung.limits.tcp_connect = 100ms;
  hung.lookup = [released](const std::string&,
                           std::uint16_t) -> std::expected<network::Endpoints, std::string> {
    released.wait();
    return network::Endpoints{};
  };
  EXPECT_EQ(error_of(run(tcp_ping("slow.test", 80, hung))), "timeout");
  release.set_value();
}

TEST(UdpPing, AnyDatagramIsTheAnswer) {
  for (const std::string reply : {"pong", ""}) {
    UdpPeer peer(reply, true);
    auto r = run(udp_ping(" 127.0.0.1 ", peer.port(), without_time_outs()));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(peer.received()[0], std::string(20, '\0'));
  }
}

TEST(UdpPing, FallsBackToTcpOnTheSamePort) {
  // A silent UDP peer and a TCP listener sharing one port number. The TCP port is chosen first:
  // a free UDP port may still be held on TCP by a closed connection waiting out its time.
  TcpListener tcp;
  UdpPeer silent("", false, tcp.port());
  auto clock = FakeClock::holding({1200ms});
  ProbeEnv env;
  env.clock = clock.clock();
  auto r = run(udp_ping("127.0.0.1", silent.port(), env));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(*r, 1200u);  // the connect alone, not the wait for the datagram
  EXPECT_EQ(clock.waits(), (std::vector{1200ms, 2000ms}));
  EXPECT_EQ(silent.received(1).size(), 1u);
}

TEST(UdpPing, IPv6OnlyHostIsAnsweredByTheTcpFallback) {
  TcpListener v6(0, true);
  ProbeEnv env = without_time_outs();
  env.lookup = fixed_lookup({ep("::1", v6.port())});
  EXPECT_TRUE(run(udp_ping("v6only.test", v6.port(), env)).has_value());
  EXPECT_TRUE(run(quic_ping("v6only.test", v6.port(), env)).has_value());
}

TEST(UdpPing, SecondFallbackGoesToPort443) {
  // Port 443 is only ours inside a private network namespace.
  const std::string result = testing::in_private_network([] {
    std::string out;
    const auto text = [](const PingResult& r) { return r ? std::string("ok") : r.error(); };
    out += text(run(udp_ping("127.0.0.1", 443, without_time_outs()))) + ";";
    out += text(run(udp_ping("127.0.0.1", 8443, without_time_outs()))) + ";";
    TcpListener https(443);
    out += text(run(udp_ping("127.0.0.1", 8443, without_time_outs()))) + ";";
    out += text(run(quic_ping("127.0.0.1", 8443, without_time_outs())));
    return out;
  });
  EXPECT_EQ(result, "no UDP/TCP reply;no UDP/TCP reply;ok;no QUIC/TCP reply");
}

// The figure ends where the kernel stamped the reply's arrival, not where the probe came to read
// it: here the probe clock moves an hour on after the probe has sent, so only a figure taken from
// the stamp stays within the reply limit.
TEST(DatagramPing, FigureComesFromTheArrivalStamp) {
  using Probe = std::function<asio::awaitable<PingResult>(std::uint16_t, ProbeEnv)>;
  const std::pair<const char*, Probe> probes[] = {
      {"udp_ping",
       [](std::uint16_t port, ProbeEnv env) { return udp_ping("127.0.0.1", port, env); }},
      {"quic_ping",
       [](std::uint16_t port, ProbeEnv env) { return quic_ping("127.0.0.1", port, env); }},
  };
  for (const auto& [name, probe] : probes) {
    UdpPeer peer("pong", true);
    auto clock = FakeClock::holding();
    ProbeEnv env;
    env.clock = clock.clock();
    env.limits.udp_reply = 60s;
    env.limits.quic_reply = 60s;
    asio::io_context io;
    auto answer = asio::co_spawn(io, probe(peer.port(), env), asio::use_future);
    asio::post(io, [&peer, &clock] {
      // The probe has sent; its reply is on the way.
      ASSERT_EQ(peer.received(1).size(), 1u);
      clock.advance(1h);
    });
    io.run();
    const auto r = answer.get();
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
    EXPECT_LT(*r, 60000u) << name;
  }
}

std::string expected_quic_probe() {
  std::string d = {'\xC0', '\x0A', '\x1A', '\x2A', '\x3A', '\x08', '\x01', '\x02',
                   '\x03', '\x04', '\x05', '\x06', '\x07', '\x08', '\x08', '\x11',
                   '\x12', '\x13', '\x14', '\x15', '\x16', '\x17', '\x18'};
  d.resize(1200, '\0');
  return d;
}

TEST(QuicPing, SendsTheFixedVersionNegotiationProbe) {
  UdpPeer peer("x", true);
  ASSERT_TRUE(run(quic_ping("127.0.0.1", peer.port(), without_time_outs())).has_value());
  ASSERT_TRUE(run(quic_ping("127.0.0.1", peer.port(), without_time_outs())).has_value());
  ASSERT_THAT(peer.received(),
              ::testing::ElementsAre(expected_quic_probe(), expected_quic_probe()));
  const auto datagram = quic_probe_datagram();
  EXPECT_EQ(std::string(datagram.begin(), datagram.end()), expected_quic_probe());
}

TEST(QuicPing, EmptyReplyFallsBackToTcp) {
  // The same number held on TCP, refusing: the fallback's connection must not meet a listener
  // that a test beside this one opened there.
  RefusingTcpPort no_tcp;
  UdpPeer empty("", true, no_tcp.port());
  EXPECT_EQ(error_of(run(quic_ping("127.0.0.1", empty.port(), without_time_outs()))),
            "no QUIC/TCP reply");
  TcpListener tcp;
  UdpPeer empty_with_tcp("", true, tcp.port());
  auto r = run(quic_ping("127.0.0.1", empty_with_tcp.port(), without_time_outs()));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(empty_with_tcp.received().size(), 1u);
}

TEST(QuicPing, TcpFallbackTimeExcludesTheDatagramWait) {
  TcpListener tcp;
  UdpPeer silent("", false, tcp.port());
  auto clock = FakeClock::holding({1500ms});
  ProbeEnv env;
  env.clock = clock.clock();
  auto r = run(quic_ping("127.0.0.1", silent.port(), env));  // the full 1.5 s wait
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(*r, 1500u);
  EXPECT_EQ(clock.waits(), (std::vector{1500ms, 2000ms}));
}

TEST(QuicPing, RealQuicServerAnswersTheProbe) {
  const auto dir = std::filesystem::temp_directory_path() / ("bm-quic-" + std::to_string(getpid()));
  const auto cert = testing::make_certificate(dir);
  // Nothing listens on TCP at this port, so a time can only come from the QUIC answer.
  const std::uint16_t port = closed_port();
  testing::Child server({"/usr/sbin/gtlsserver", "127.0.0.1", std::to_string(port),
                         cert.key.string(), cert.cert.string()});
  PingResult r = std::unexpected(std::string("not tried"));
  for (int i = 0; i < 50 && !r; ++i) {  // until the server is up
    if (i > 0) std::this_thread::sleep_for(100ms);
    r = run(quic_ping("127.0.0.1", port, without_time_outs()));
  }
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(r.has_value()) << r.error();
}

}  // namespace
}  // namespace brindlemar_lib::ping
