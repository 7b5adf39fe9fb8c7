#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <functional>
#include <future>
#include <thread>

#include "ping/probes.h"
#include "ping/tests/fake_clock.h"
#include "ping/tests/peers.h"

namespace brindlemar_lib::ping {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::error_of;
using testing::FakeClock;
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

ProbeEnv fast_env() {
  ProbeEnv env;
  env.limits.udp_reply = 300ms;
  env.limits.quic_reply = 300ms;
  env.limits.tcp_connect = 500ms;
  return env;
}

TEST(TcpPing, AnswersTheConnectTimeOrTheFailure) {
  TcpListener listener;
  TcpListener v6_listener(0, true);
  const std::uint16_t closed = closed_port();
  ProbeEnv env;
  env.limits.tcp_connect = 500ms;

  auto ok = run(tcp_ping(" \t127.0.0.1  ", listener.port()));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(run(tcp_ping("::1", v6_listener.port())).has_value());
  EXPECT_TRUE(run(tcp_ping("[::1]", v6_listener.port())).has_value());

  EXPECT_EQ(run(tcp_ping("127.0.0.1", closed)),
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
TEST(TcpPing, FigureCountsTheLookupOnTheProbeClock) {
  TcpListener listener;
  FakeClock clock;
  ProbeEnv env;
  env.clock = clock.probe_clock();
  env.lookup = [&clock, port = listener.port()](const std::string&, std::uint16_t) {
    clock.advance(42ms);
    return network::Endpoints{ep("127.0.0.1", port)};
  };
  EXPECT_EQ(run(tcp_ping("node.test", 1, env)), PingResult(42));
}

TEST(TcpPing, TimesOutOnADroppingPeerAndOnAHungResolver) {
  TcpListener full(0, false, 0);
  ASSERT_TRUE(run(tcp_ping("127.0.0.1", full.port())).has_value());  // fills the backlog
  FakeClock clock({2000ms});
  ProbeEnv env;
  env.clock = clock.probe_clock();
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
    auto r = run(udp_ping(" 127.0.0.1 ", peer.port(), fast_env()));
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
  FakeClock clock({1200ms});
  ProbeEnv env;
  env.clock = clock.probe_clock();
  auto r = run(udp_ping("127.0.0.1", silent.port(), env));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(*r, 1200u);  // the connect alone, not the wait for the datagram
  EXPECT_EQ(clock.waits(), (std::vector{1200ms, 2000ms}));
  EXPECT_EQ(silent.received(1).size(), 1u);
}

TEST(UdpPing, IPv6OnlyHostIsAnsweredByTheTcpFallback) {
  TcpListener v6(0, true);
  ProbeEnv env = fast_env();
  env.lookup = fixed_lookup({ep("::1", v6.port())});
  EXPECT_TRUE(run(udp_ping("v6only.test", v6.port(), env)).has_value());
  EXPECT_TRUE(run(quic_ping("v6only.test", v6.port(), env)).has_value());
}

TEST(UdpPing, SecondFallbackGoesToPort443) {
  // Port 443 is only ours inside a private network namespace.
  const std::string result = testing::in_private_network([] {
    std::string out;
    const auto text = [](const PingResult& r) { return r ? std::string("ok") : r.error(); };
    out += text(run(udp_ping("127.0.0.1", 443, fast_env()))) + ";";
    out += text(run(udp_ping("127.0.0.1", 8443, fast_env()))) + ";";
    TcpListener https(443);
    out += text(run(udp_ping("127.0.0.1", 8443, fast_env()))) + ";";
    out += text(run(quic_ping("127.0.0.1", 8443, fast_env())));
    return out;
  });
  EXPECT_EQ(result, "no UDP/TCP reply;no UDP/TCP reply;ok;no QUIC/TCP reply");
}

// The figure ends where the kernel received the reply, not where the completion got a runtime
// thread: here the only thread is held well past the reply's arrival. The kernel starts stamping
// arrivals a moment after the first socket asks for it, so a probe made before that moment may
// read its stamp late; a few tries allow for that, while a figure taken after the wait fails all.
TEST(DatagramPing, FigureEndsAtTheReplysArrival) {
  using Probe = std::function<asio::awaitable<PingResult>(std::uint16_t)>;
  const std::pair<const char*, Probe> probes[] = {
      {"udp_ping", [](std::uint16_t port) { return udp_ping("127.0.0.1", port); }},
      {"quic_ping", [](std::uint16_t port) { return quic_ping("127.0.0.1", port); }},
  };
  for (const auto& [name, probe] : probes) {
    UdpPeer peer("pong", true);
    std::vector<std::uint64_t> figures;
    for (int attempt = 0; attempt < 3 && (figures.empty() || figures.back() >= 300); ++attempt) {
      asio::io_context io;
      const std::size_t sent_before = peer.received().size();
      auto answer = asio::co_spawn(io, probe(peer.port()), asio::use_future);
      asio::post(io, [&peer, sent_before] {
        // The probe has sent; its reply is on the way.
        ASSERT_EQ(peer.received(sent_before + 1).size(), sent_before + 1);
        std::this_thread::sleep_for(600ms);
      });
      io.run();
      const auto r = answer.get();
      ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
      figures.push_back(*r);
    }
    EXPECT_LT(figures.back(), 300u) << name << ", after " << figures.size() << " tries";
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
  ASSERT_TRUE(run(quic_ping("127.0.0.1", peer.port(), fast_env())).has_value());
  ASSERT_TRUE(run(quic_ping("127.0.0.1", peer.port(), fast_env())).has_value());
  ASSERT_THAT(peer.received(),
              ::testing::ElementsAre(expected_quic_probe(), expected_quic_probe()));
  const auto datagram = quic_probe_datagram();
  EXPECT_EQ(std::string(datagram.begin(), datagram.end()), expected_quic_probe());
}

TEST(QuicPing, EmptyReplyFallsBackToTcp) {
  UdpPeer empty("", true);
  EXPECT_EQ(error_of(run(quic_ping("127.0.0.1", empty.port(), fast_env()))), "no QUIC/TCP reply");
  TcpListener tcp;
  UdpPeer empty_with_tcp("", true, tcp.port());
  auto r = run(quic_ping("127.0.0.1", empty_with_tcp.port(), fast_env()));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(empty_with_tcp.received().size(), 1u);
}

TEST(QuicPing, TcpFallbackTimeExcludesTheDatagramWait) {
  TcpListener tcp;
  UdpPeer silent("", false, tcp.port());
  FakeClock clock({1500ms});
  ProbeEnv env;
  env.clock = clock.probe_clock();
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
    r = run(quic_ping("127.0.0.1", port, fast_env()));
  }
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(*r, 300u);
}

}  // namespace
}  // namespace brindlemar_lib::ping
