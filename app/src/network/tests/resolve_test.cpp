/*
 * Checks how a host or a socket address text becomes endpoints, and in which cases a name lookup
 * is made at all. The table tests pass FakeLookup as the resolver: it answers from a fixed map and
 * logs each question in a vector the test owns, so both the answer and the question are compared.
 * One test uses the system resolver instead and needs a machine where localhost gives 127.0.0.1.
 */
#include "network/resolve.h"

#include <gtest/gtest.h>

#include <map>

namespace brindlemar_lib::network {
namespace {

asio::ip::tcp::endpoint ep(const char* ip, std::uint16_t port = 443) {
  return {asio::ip::make_address(ip), port};
}

// A resolver with fixed answers that records what it was asked.
struct FakeLookup {
  // A host missing here fails as unknown, while a host with an empty list is a successful lookup
  // without endpoints; resolve_host gives the two different error texts.
  std::map<std::string, Endpoints> answers;
  // A pointer, so the const call operator can append and copies share one log; the vector must
  // outlive the lookup.
  std::vector<std::string>* asked;
  std::expected<Endpoints, std::string> operator()(const std::string& host,
                                                   std::uint16_t port) const {
    asked->push_back(host + "|" + std::to_string(port));
    auto it = answers.find(host);
    if (it == answers.end()) return std::unexpected(std::string("Name or service not known"));
    return it->second;
  }
};

TEST(ResolveHost, AnswersTable) {
  struct Case {
    const char* host;
    std::expected<std::string, std::string> expected;
    const char* asked;  // the lookup made, "" for none
  };
  // For dual.test the first IPv4 address is expected although an IPv6 one stands before it;
  // v6only.test falls back to its first IPv6 address.
  const Case cases[] = {
      {"  192.0.2.7 \t", "192.0.2.7", ""},
      {"\u00a0192.0.2.8\u3000", "192.0.2.8", ""},
      {"2001:db8::1", "2001:db8::1", ""},
      {" ::1 ", "::1", ""},
      {"[2001:db8::5]", "2001:db8::5", ""},  // a literal socket address once ":443" is added
      {"dual.test", "198.51.100.4", "dual.test|443"},
      {"v6only.test", "2001:db8::9", "v6only.test|443"},
      {"empty.test", std::unexpected(std::string("no address")), "empty.test|443"},
      {"   ", std::unexpected(std::string("empty host")), ""},
      {"", std::unexpected(std::string("empty host")), ""},
      {"nowhere.test", std::unexpected(std::string("Name or service not known")),
       "nowhere.test|443"},
      {"01.2.3.4", std::unexpected(std::string("Name or service not known")), "01.2.3.4|443"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    FakeLookup lookup{{{"dual.test", {ep("2001:db8::8"), ep("198.51.100.4"), ep("198.51.100.5")}},
                       {"v6only.test", {ep("2001:db8::9"), ep("2001:db8::10")}},
                       {"empty.test", {}}},
                      &asked};
    EXPECT_EQ(resolve_host(c.host, lookup), c.expected) << c.host;
    EXPECT_EQ(asked.empty() ? "" : asked.front(), std::string(c.asked)) << c.host;
  }
}

TEST(ResolveHost, SystemResolverAnswersLocalNames) {
  EXPECT_EQ(resolve_host("localhost"), "127.0.0.1");
  auto literal = system_lookup("::1", 80);
  ASSERT_TRUE(literal.has_value()) << literal.error();
  ASSERT_FALSE(literal->empty());
  EXPECT_EQ(literal->front(), ep("::1", 80));
}

TEST(ResolveAddressText, LiteralsAndNames) {
  std::vector<std::string> asked;
  FakeLookup lookup{{{"node.test", {ep("203.0.113.1", 8443)}}}, &asked};
  EXPECT_EQ(resolve_address_text("127.0.0.1:80", lookup), Endpoints{ep("127.0.0.1", 80)});
  EXPECT_EQ(resolve_address_text("[::1]:8080", lookup), Endpoints{ep("::1", 8080)});
  EXPECT_EQ(resolve_address_text("node.test:8443", lookup), Endpoints{ep("203.0.113.1", 8443)});
  // Above 65535, so it fails before a lookup; the log below holds only the 8443 question.
  EXPECT_EQ(resolve_address_text("node.test:99999", lookup).error(), "invalid port value");
  EXPECT_EQ(resolve_address_text("node.test", lookup).error(), "invalid socket address");
  EXPECT_EQ(asked, std::vector<std::string>{"node.test|8443"});
  EXPECT_FALSE(parse_socket_address("[::1]"));
  EXPECT_FALSE(parse_socket_address("[127.0.0.1]:80"));
  EXPECT_FALSE(parse_socket_address("::1:80"));
}

}  // namespace
}  // namespace brindlemar_lib::network
