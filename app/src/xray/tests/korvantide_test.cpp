/*
 * Checks how the korvantide-client command line is built and how its process is started, replaced
 * and killed. The first test compares argument lists only; the others run a fake client from a
 * FakeSidecars folder and follow it through its recorded calls and pids, or by talking to its
 * listening port. KorvantideState carries the running child from one call to the next, so a test
 * passes the same state to each start and kill.
 */
#include "xray/korvantide.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fake_sidecars.h"
#include "testing/loopback.h"

namespace brindlemar_lib::xray {
namespace {

using namespace testing;
using Line = std::vector<std::string>;

// A complete set of arguments with the optional pairs switched off: no server name and no bit
// rate. Tests change single fields of the copy they get.
KorvantideArgs base() {
  return KorvantideArgs{"203.0.113.5:443", "tok", "", "cubic", 256, std::nullopt,
                        "127.0.0.1:10820"};
}

TEST(KorvantideCommandLine, OptionalPairsFollowTheRules) {
  const Line head = {"-listen", "127.0.0.1:10820", "-server", "203.0.113.5:443", "-token",
                     "tok",     "-max-streams"};
  struct Case {
    std::string cc;
    std::optional<std::uint64_t> bps;
    std::string server_name;
    std::uint32_t streams;
    Line tail;  // after "-max-streams"
  };
  // Only the exact text "cubic" stays cubic; anything else, even "Cubic" or an empty text, becomes
  // brutal. The rate is passed on only with brutal and when it isn't 0, so cubic with 5000000
  // drops it. A stream count of 0 is still written out.
  const std::vector<Case> cases = {
      {"cubic", std::nullopt, "", 256, {"256", "-cc", "cubic"}},
      {"cubic", 5000000, "", 256, {"256", "-cc", "cubic"}},
      {"Cubic", std::nullopt, "", 256, {"256", "-cc", "brutal"}},
      {"BRUTAL", std::nullopt, "", 256, {"256", "-cc", "brutal"}},
      {"", std::nullopt, "", 256, {"256", "-cc", "brutal"}},
      {"brutal", 0, "", 256, {"256", "-cc", "brutal"}},
      {"brutal", std::nullopt, "", 0, {"0", "-cc", "brutal"}},
      {"brutal",
       5000000,
       "",
       4294967295u,
       {"4294967295", "-cc", "brutal", "-brutal-bps", "5000000"}},
      {"brutal",
       18446744073709551615u,
       "",
       1,
       {"1", "-cc", "brutal", "-brutal-bps", "18446744073709551615"}},
      {"cubic",
       std::nullopt,
       "sni.example",
       8,
       {"8", "-cc", "cubic", "-server-name", "sni.example"}},
      {"x", 7, "sni", 8, {"8", "-cc", "brutal", "-server-name", "sni", "-brutal-bps", "7"}},
  };
  for (const auto& c : cases) {
    KorvantideArgs args = base();
    args.cc = c.cc;
    args.brutal_bps = c.bps;
    args.server_name = c.server_name;
    args.max_streams = c.streams;
    Line expected = head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(korvantide_command_line(args), expected) << c.cc << " " << c.server_name;
  }
  KorvantideArgs empty_token = base();
  empty_token.token = "";
  // Index 5 is the value after "-token". An empty token must keep its place as an empty argument,
  // or "-max-streams" would be read as the token.
  EXPECT_EQ(korvantide_command_line(empty_token)[5], "");
}

TEST(Korvantide, StartRunsTheClientAndASecondStartKillsTheFirst) {
  FakeSidecars fakes;
  KorvantideState state;
  KorvantideArgs args = base();
  args.cc = "brutal";
  args.brutal_bps = 9;
  // The space shows that a value arrives as one argument, "[a b]", and isn't split on the way.
  args.server_name = "a b";
  ASSERT_TRUE(start_korvantide(fakes.sidecars(), state, args).has_value());
  const pid_t first = fakes.wait_pids("korvantide-client", 1)[0];
  EXPECT_EQ(fakes.calls("korvantide-client")[0],
            "args: [-listen] [127.0.0.1:10820] [-server] [203.0.113.5:443] [-token] [tok] "
            "[-max-streams] [256] [-cc] [brutal] [-server-name] [a b] [-brutal-bps] [9]");
  ASSERT_TRUE(start_korvantide(fakes.sidecars(), state, base()).has_value());
  wait_gone(first);
  // Pids are listed in the order of recording, so index 1 belongs to the second start.
  const pid_t second = fakes.wait_pids("korvantide-client", 2)[1];
  EXPECT_TRUE(alive(second));
  kill_korvantide(state);
  wait_gone(second);
  EXPECT_FALSE(state.child.occupied());
  kill_korvantide(state);  // nothing running: harmless
}

TEST(Korvantide, FailuresAnswerTheirTexts) {
  FakeSidecars fakes;
  KorvantideState state;
  // With the link gone the folder is still valid but the program isn't there, which gives the
  // system's own error text. The next case fails earlier, with no folder at all, and must pass on
  // the reason it was given.
  fs::remove(fakes.dir / "korvantide-client");
  EXPECT_EQ(start_korvantide(fakes.sidecars(), state, base()).error(),
            "Не удалось запустить korvantide-client: No such file or directory");
  EXPECT_EQ(
      start_korvantide(sys::Sidecars(std::unexpected(std::string("gone"))), state, base()).error(),
      "Не найден движок korvantide-client: gone");
  EXPECT_FALSE(state.child.occupied());
}

// The fake stands in front of a real SOCKS5 listener, as the sing-box chain expects.
TEST(Korvantide, ChainServesSocksFiveAtTheListenAddress) {
  FakeSidecars fakes;
  fakes.control("korvantide-client", "SOCKS=1\n");
  const std::uint16_t port = brindlemar_lib::testing::closed_port();
  KorvantideArgs args = base();
  args.listen = "127.0.0.1:" + std::to_string(port);
  KorvantideState state;
  ASSERT_TRUE(start_korvantide(fakes.sidecars(), state, args).has_value());

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);

  std::string reply;
  // The child needs time to open its port, so refused connections are retried every 10 ms, for
  // about 4 seconds at least before giving up.
  for (int attempt = 0; attempt < 400 && reply.size() < 2; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const char hello[] = {5, 1, 0};  // SOCKS5, one method: no authentication
      send(fd, hello, sizeof hello, MSG_NOSIGNAL);
      char buf[2];
      // MSG_WAITALL waits for both bytes of the reply; a connection that ends sooner leaves reply
      // empty and leads to another attempt.
      if (recv(fd, buf, 2, MSG_WAITALL) == 2) reply.assign(buf, 2);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
  }
  // Version 5 and method 0, no authentication. The length is given because the text contains a
  // zero byte, at which a plain C string would end.
  EXPECT_EQ(reply, std::string("\x05\x00", 2));
  kill_korvantide(state);
}

}  // namespace
}  // namespace brindlemar_lib::xray
