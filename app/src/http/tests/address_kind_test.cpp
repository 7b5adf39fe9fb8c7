/*
 * Runs tables of addresses and host names through the classifiers, and pairs of kinds through the
 * redirect rule. The first two tables settle which kind a text has, or that it has none; the third
 * settles which hosts name this machine, a narrower question than being loopback. The last takes
 * kinds directly, so it tests the rule apart from any parsing.
 */
#include "http/address_kind.h"

#include <gtest/gtest.h>

namespace brindlemar_lib::http {
namespace {

using K = AddressKind;

TEST(AddressKind, RangesAtTheirEdges) {
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"127.0.0.1", K::loopback},
      {"127.255.255.254", K::loopback},
      {"126.255.255.255", K::global},
      {"128.0.0.1", K::global},
      {"::1", K::loopback},
      {"[::1]", K::loopback},
      {"::ffff:127.0.0.1", K::loopback},
      {"[::ffff:7f00:1]", K::loopback},
      {"0.0.0.0", K::unspecified},
      {"0.1.2.3", K::unspecified},
      {"::", K::unspecified},
      {"10.0.0.1", K::private_network},
      {"9.255.255.255", K::global},
      {"11.0.0.0", K::global},
      {"172.16.0.1", K::private_network},
      {"172.31.255.255", K::private_network},
      {"172.15.255.255", K::global},
      {"172.32.0.0", K::global},
      {"192.168.1.1", K::private_network},
      {"192.169.0.1", K::global},
      {"100.64.0.1", K::private_network},
      {"100.127.255.255", K::private_network},
      {"100.128.0.0", K::global},
      {"fd00::1", K::private_network},
      {"fc00::1", K::private_network},
      {"fe00::1", K::global},
      {"169.254.169.254", K::link_local},
      {"169.255.0.1", K::global},
      {"fe80::1", K::link_local},
      {"[fe80::1%25eth0]", K::link_local},
      {"febf::1", K::link_local},
      {"fec0::1", K::global},
      {"::ffff:10.1.2.3", K::private_network},
      {"192.0.2.2", K::global},
      {"8.8.8.8", K::global},
      {"2001:db8::1", K::global},
      {"example.com", std::nullopt},
      {"", std::nullopt},
      {"127.1", std::nullopt},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(address_kind(text), kind) << text;
}

// Case and one trailing dot are ignored, and "localhost" must be a whole last label, so
// "notlocalhost" has no kind.
TEST(AddressKind, HostsThatTellTheirKind) {
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"localhost", K::loopback},      {"LocalHost.", K::loopback},
      {"a.localhost", K::loopback},    {"notlocalhost", std::nullopt},
      {"localhost.com", std::nullopt}, {"10.0.0.1", K::private_network},
      {"example.com", std::nullopt},
  };
  for (const auto& [host, kind] : cases) EXPECT_EQ(host_kind(host), kind) << host;
}

TEST(AddressKind, HostsThatNameThisMachine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost", true},           {"a.localhost", true},
      {"127.0.0.5", true},           {"[::1]", true},
      {"[::ffff:127.0.0.1]", false}, {"10.0.0.1", false},
      {"127.0.0.1.example", false},  {"example.com", false},
  };
  for (const auto& [host, named] : cases) EXPECT_EQ(names_this_machine(host), named) << host;
}

// The rule has a direction: private to global is allowed, global to private is not. Staying within
// one kind passes for the four kinds tried.
TEST(AddressKind, RedirectRule) {
  struct Case {
    K from, to;
    bool allowed;
  };
  const Case cases[] = {
      {K::global, K::global, true},
      {K::global, K::loopback, false},
      {K::global, K::private_network, false},
      {K::global, K::link_local, false},
      {K::global, K::unspecified, false},
      {K::private_network, K::private_network, true},
      {K::private_network, K::loopback, false},
      {K::private_network, K::link_local, false},
      {K::private_network, K::global, true},
      {K::link_local, K::link_local, true},
      {K::link_local, K::private_network, false},
      {K::loopback, K::loopback, true},
      {K::loopback, K::private_network, true},
      {K::loopback, K::global, true},
      {K::unspecified, K::loopback, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_allowed(c.from, c.to), c.allowed)
        << kind_name(c.from) << " -> " << kind_name(c.to);
  }
}

}  // namespace
}  // namespace brindlemar_lib::http
