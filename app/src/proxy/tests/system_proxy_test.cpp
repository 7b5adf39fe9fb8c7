/*
 * Drives the networksetup-based proxy code against scripted tools and checks both the exact
 * commands it sends and the settings they leave behind. A typical test seeds the fake's state,
 * calls platform::set and then hands the same ProxyMemory to platform::cleanup. A set that
 * succeeds records its service there; a clean-up undoes what is recorded and empties the memory,
 * or sweeps the listed services when nothing is recorded. Clearing the call log between the two
 * steps lets a test tell from the first call which of these ways was taken. Further tests feed raw
 * tool output to the service lookup, the proxy reader and the sweep.
 */
#include "proxy/system_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "proxy/tests/fake_networksetup.h"

namespace brindlemar_lib::proxy {
namespace {

using brindlemar::Json;
using testing::FakeNetworksetup;
using testing::proxy;
using testing::service;
using Args = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The state of one service after a full set to ports 10808 and 10809: the web and secure web
// proxies share the HTTP port. Tests compare the whole object, so an extra or missing kind fails
// as well.
Json local_on() {
  return {{"socks", proxy(true, "127.0.0.1", "10808")},
          {"web", proxy(true, "127.0.0.1", "10809")},
          {"secure", proxy(true, "127.0.0.1", "10809")}};
}

// The entry must exist. Where a set may have stopped before reaching a kind, check with contains
// first.
bool enabled(const Json& state, const std::string& svc, const std::string& kind) {
  return state["proxies"][svc][kind]["enabled"].get<bool>();
}

// The calls that switch a proxy's state, in order.
std::vector<Args> state_calls(const FakeNetworksetup& fake) {
  std::vector<Args> offs;
  for (const auto& call : fake.calls()) {
    // The suffix picks the three -set...proxystate options and leaves out the reads and the calls
    // that write an address. Both "on" and "off" calls pass, so a test that wants only the
    // clean-up's calls must clear the log after the set.
    if (call[0].ends_with("state")) offs.push_back(call);
  }
  return offs;
}

// In the order in which a clean-up goes through the kinds; tests also pick single entries by
// index.
const Args kOffWifi[] = {{"-setsocksfirewallproxystate", "Wi-Fi", "off"},
                         {"-setwebproxystate", "Wi-Fi", "off"},
                         {"-setsecurewebproxystate", "Wi-Fi", "off"}};

// One set is followed by two clean-ups that take different ways: the first goes by the memory and
// touches Wi-Fi alone, the second finds the memory empty and sweeps.
TEST(SystemProxy, SetThenClearTurnsOffThatServiceThenTheNextClearSweeps) {
  FakeNetworksetup fake;
  // A stale local web proxy on another service shows whether a sweep ran.
  fake.set_state({{"services", {service("Wi-Fi", "en0"), service("Ethernet", "en5")}},
                  {"proxies", {{"Ethernet", {{"web", proxy(true, "127.0.0.1", "10809")}}}}}});
  ProxyMemory memory;

  ASSERT_TRUE(platform::set(fake.tools(), "10808", "10809", memory).has_value());
  // Each kind gets its address before it is switched on. The match covers the whole log in order,
  // so an additional read or a swapped pair fails. The route lookup is not in this list because
  // calls() reads the log of networksetup only.
  EXPECT_THAT(fake.calls(),
              ElementsAre(Args{"-listnetworkserviceorder"},
                          Args{"-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1", "10808"},
                          Args{"-setsocksfirewallproxystate", "Wi-Fi", "on"},
                          Args{"-setwebproxy", "Wi-Fi", "127.0.0.1", "10809"},
                          Args{"-setwebproxystate", "Wi-Fi", "on"},
                          Args{"-setsecurewebproxy", "Wi-Fi", "127.0.0.1", "10809"},
                          Args{"-setsecurewebproxystate", "Wi-Fi", "on"}));
  EXPECT_EQ(fake.state()["proxies"]["Wi-Fi"], local_on());
  EXPECT_THAT(memory.services(), ElementsAre("Wi-Fi"));

  // Without this, front() below would still be the set's -listnetworkserviceorder call.
  fake.clear_log();
  platform::cleanup(fake.tools(), memory);
  EXPECT_THAT(state_calls(fake), ElementsAre(kOffWifi[0], kOffWifi[1], kOffWifi[2]));
  EXPECT_EQ(fake.calls().front(), (Args{"-getsocksfirewallproxy", "Wi-Fi"}));  // no sweep
  EXPECT_THAT(memory.services(), IsEmpty());
  const Json after_first = fake.state();
  for (const char* kind : {"socks", "web", "secure"})
    EXPECT_FALSE(enabled(after_first, "Wi-Fi", kind));
  EXPECT_EQ(after_first["proxies"]["Wi-Fi"]["socks"]["port"], "10808");  // only the state changes
  // The stale proxy has survived the clean-up by memory, which leaves it for the sweep below to
  // find.
  EXPECT_TRUE(enabled(after_first, "Ethernet", "web"));

  fake.clear_log();
  platform::cleanup(fake.tools(), memory);
  EXPECT_EQ(fake.calls().front(), Args{"-listallnetworkservices"});
  EXPECT_FALSE(enabled(fake.state(), "Ethernet", "web"));
}

TEST(SystemProxy, EmptyPortTextLeavesThePortArgumentOut) {
  FakeNetworksetup fake;
  fake.set_state({{"services", {service("Wi-Fi", "en0")}}});
  ProxyMemory memory;
  ASSERT_TRUE(platform::set(fake.tools(), "", "10809", memory).has_value());
  // Call 0 is the service listing and each kind takes two calls, address then state, so the SOCKS
  // address is call 1 and the web address call 3.
  EXPECT_EQ(fake.calls()[1], (Args{"-setsocksfirewallproxy", "Wi-Fi", "127.0.0.1"}));
  EXPECT_EQ(fake.calls()[3], (Args{"-setwebproxy", "Wi-Fi", "127.0.0.1", "10809"}));
}

// Raw output of the two tools, and the service name that must come out of them. "Wi-Fi" is the
// answer when no entry matches.
struct DiscoveryCase {
  const char* name;
  std::string route_out;
  std::string order_out;
  std::string expected;
};

// The lookup takes the interface from route's output, finds the entry whose device equals it and
// returns the name on the line above that device. Where the fallback is expected, no listed
// service is called Wi-Fi, so the name cannot have come from the listing.
TEST(SystemProxy, FindsTheServiceOfTheDefaultRouteInterface) {
  const std::string header = "An asterisk (*) denotes that a network service is disabled.\n";
  // Devices are compared whole: with en1 as the interface, the entry on en10 is passed over and
  // Office on en1 is taken. An empty interface must not match an empty device, which is why the
  // third case ends in the fallback. Entries whose mark is not a number, such as (*) or (x), do
  // not count even if their device matches.
  const DiscoveryCase cases[] = {
      {"indented interface line", "   route to: default\n  interface: en7\n",
       header + "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n\n(2) USB LAN\n"
                "(Hardware Port: USB LAN, Device: en7)\n",
       "USB LAN"},
      {"no interface line", "route: writing to routing socket: not in table\n",
       header + "(1) Ethernet\n(Hardware Port: Ethernet, Device: en0)\n", "Wi-Fi"},
      {"nothing behind interface:", "  interface:   \n",
       header + "(1) Ethernet\n(Hardware Port: Ethernet, Device: )\n", "Wi-Fi"},
      {"disabled entry with the same device is skipped", "interface: en1\n",
       header +
           "(*) Old Dock\n(Hardware Port: Dock, Device: en1)\n(2) Thunderbolt Ethernet Slot 1\n"
           "(Hardware Port: Thunderbolt Ethernet, Device: en1)\n",
       "Thunderbolt Ethernet Slot 1"},
      {"a longer interface name does not match", "interface: en1\n",
       header + "(1) Dock\n(Hardware Port: Dock, Device: en10)\n(2) Office\n"
                "(Hardware Port: Office, Device: en1)\n",
       "Office"},
      {"first of two matching entries, CRLF output", "interface: en0\r\n",
       header + "(1) Primary\r\n(Hardware Port: A, Device: en0)\r\n(2) Second\r\n"
                "(Hardware Port: B, Device: en0)\r\n",
       "Primary"},
      {"entry without a device line or with a non-numeric mark", "interface: en0\n",
       header + "(x) Lettered\n(Hardware Port: A, Device: en0)\n(3) Last\n", "Wi-Fi"},
      {"entry with an empty name", "interface: en0\n",
       header + "(1)   \n(Hardware Port: A, Device: en0)\n", "Wi-Fi"},
  };
  for (const auto& c : cases) {
    FakeNetworksetup fake;
    // set_raw parses the state file before adding to it, so there must be one, even if it holds an
    // empty object.
    fake.set_state(Json::object());
    fake.set_route_output(c.route_out);
    fake.set_raw("-listnetworkserviceorder", c.order_out);
    EXPECT_EQ(active_network_service(fake.tools()), c.expected) << c.name;
  }
}

// The settings are looked up under the full name, so a name split at its blanks would not be found
// there. No route output is given: the test relies on the route fake naming en0 by itself.
TEST(SystemProxy, ServiceNameWithBlanksIsOneArgument) {
  FakeNetworksetup fake;
  fake.set_state({{"services", {service("Thunderbolt Ethernet Slot 1", "en0")}}});
  ProxyMemory memory;
  ASSERT_TRUE(platform::set(fake.tools(), "10808", "10809", memory).has_value());
  EXPECT_EQ(fake.state()["proxies"]["Thunderbolt Ethernet Slot 1"], local_on());
}

// The steps of a set are address and state for SOCKS (1, 2), web (3, 4) and secure web (5, 6). A
// failing step ends the set without a rollback, so steps 1 to 3 stay in place until a clean-up.
TEST(SystemProxy, FailureAtStepFourKeepsEarlierStepsAndTheNextClearUndoesThem) {
  FakeNetworksetup fake;
  // The rule matches the value "on" only, so switching the same proxy off would still work.
  fake.set_state({{"services", {service("Wi-Fi", "en0")}},
                  {"fail", {{{"option", "-setwebproxystate"}, {"value", "on"}}}}});
  ProxyMemory memory;

  auto result = platform::set(fake.tools(), "10808", "10809", memory);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "networksetup web-on returned non-zero for service 'Wi-Fi'");
  EXPECT_EQ(fake.calls().size(), 5u);  // the order listing and steps 1 to 4; step 5 never ran
  Json state = fake.state();
  EXPECT_EQ(state["proxies"]["Wi-Fi"]["socks"], proxy(true, "127.0.0.1", "10808"));
  // Step 3 has stored the address, so the entry exists, but it is off because step 4 failed.
  EXPECT_EQ(state["proxies"]["Wi-Fi"]["web"], proxy(false, "127.0.0.1", "10809"));
  EXPECT_FALSE(state["proxies"]["Wi-Fi"].contains("secure"));

  fake.clear_log();
  // The failed set was not remembered, so this clean-up is a sweep. It finds the SOCKS proxy
  // because 10808 is one of the ports a sweep looks for.
  platform::cleanup(fake.tools(), memory);
  // Only the SOCKS proxy was switched on at the local port; the web proxy's state was never set.
  EXPECT_THAT(state_calls(fake), ElementsAre(kOffWifi[0]));
  EXPECT_FALSE(enabled(fake.state(), "Wi-Fi", "socks"));
}

// A process ended by a signal has no exit code of its own, yet it must be reported like a non-zero
// exit and not pass for success.
TEST(SystemProxy, StepThatIsKilledBySignalIsANonZeroEnd) {
  FakeNetworksetup fake;
  // A fake that kills itself stands for a step ending by a signal.
  std::filesystem::remove(fake.dir() / "networksetup");
  {
    // The inner block closes the file, so the script is complete on disk before it is run.
    std::ofstream script(fake.dir() / "networksetup");
    // $$ is the script's own process id, so it dies before reaching exit 0. Other options succeed
    // with no output; the empty service listing makes the lookup fall back to Wi-Fi, the name in
    // the expected error.
    script << "#!/bin/sh\ncase \"$1\" in -setwebproxy) kill -KILL $$;; esac\nexit 0\n";
  }
  // A newly written file is not executable, so the permission has to be given again after the
  // replacement.
  std::filesystem::permissions(fake.dir() / "networksetup", std::filesystem::perms::owner_all);
  ProxyMemory memory;
  auto result = platform::set(fake.tools(), "10808", "10809", memory);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "networksetup web returned non-zero for service 'Wi-Fi'");
}

// The default route moves from en0 to en5 between sets, as when a cable is plugged in. The memory
// has to hold both services, or the first one would keep its proxies.
TEST(SystemProxy, SetsOnTwoServicesAreBothTurnedOff) {
  FakeNetworksetup fake;
  fake.set_state({{"services", {service("Wi-Fi", "en0"), service("Ethernet", "en5")}}});
  ProxyMemory memory;
  fake.set_route_output("interface: en0\n");
  ASSERT_TRUE(platform::set(fake.tools(), "10808", "10809", memory).has_value());
  fake.set_route_output("interface: en5\n");
  ASSERT_TRUE(platform::set(fake.tools(), "10808", "10809", memory).has_value());
  // Setting the same service again must not add it a second time; the next check would then see
  // three names.
  ASSERT_TRUE(platform::set(fake.tools(), "10808", "10809", memory).has_value());
  EXPECT_THAT(memory.services(), ElementsAre("Wi-Fi", "Ethernet"));

  fake.clear_log();
  platform::cleanup(fake.tools(), memory);
  EXPECT_EQ(state_calls(fake).size(), 6u);  // three per service
  // Three kinds on two services make six reads and six switches. A sweep would add its listing as
  // a further call.
  EXPECT_EQ(fake.calls().size(), 12u);      // and a read before each: no sweep
  const Json state = fake.state();
  for (const char* svc : {"Wi-Fi", "Ethernet"}) {
    for (const char* kind : {"socks", "web", "secure"}) {
      EXPECT_FALSE(enabled(state, svc, kind)) << svc << " " << kind;
    }
  }
}

// A set that fails leaves the memory as it was: with nothing remembered the next clean-up sweeps,
// which turns off what the failed set had switched on at the local ports.
TEST(SystemProxy, FailedSetLeavesWhatIsRememberedAsItWas) {
  struct Case {
    const char* name;
    bool ethernet_set_first;
    std::vector<std::string> remembered_after;
    // Shows which way the clean-up took: the listing starts a sweep, while a read of one service
    // means it went by the memory.
    Args first_cleanup_call;
  };
  const Case cases[] = {
      {"nothing remembered", false, {}, {"-listallnetworkservices"}},
      {"an earlier service remembered", true, {"Ethernet"}, {"-getsocksfirewallproxy", "Ethernet"}},
  };
  for (const auto& c : cases) {
    FakeNetworksetup fake;
    // The failure is tied to Wi-Fi, so the earlier set on Ethernet goes through with the same rule
    // in place.
    fake.set_state(
        {{"services", {service("Wi-Fi", "en0"), service("Ethernet", "en5")}},
         {"fail", {{{"option", "-setwebproxystate"}, {"service", "Wi-Fi"}, {"value", "on"}}}}});
    ProxyMemory memory;
    if (c.ethernet_set_first) {
      fake.set_route_output("interface: en5\n");
      ASSERT_TRUE(platform::set(fake.tools(), "10808", "10809", memory).has_value()) << c.name;
    }
    fake.set_route_output("interface: en0\n");
    auto result = platform::set(fake.tools(), "10808", "10809", memory);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), "networksetup web-on returned non-zero for service 'Wi-Fi'")
        << c.name;
    EXPECT_EQ(memory.services(), c.remembered_after) << c.name;
    fake.clear_log();
    platform::cleanup(fake.tools(), memory);
    // Stops here on an empty log, because front() of an empty vector is undefined.
    ASSERT_FALSE(fake.calls().empty()) << c.name;
    EXPECT_EQ(fake.calls().front(), c.first_cleanup_call) << c.name;
  }
}

// The tool cannot even be started, which is a different failure from a non-zero exit and carries
// the system's error text.
TEST(SystemProxy, MissingNetworksetupMakesEveryOperationReturn) {
  FakeNetworksetup fake;
  std::filesystem::remove(fake.dir() / "networksetup");
  ProxyMemory memory;
  auto result = platform::set(fake.tools(), "10808", "10809", memory);
  ASSERT_FALSE(result.has_value());
  // The error names the first SOCKS step and not the service lookup before it: a lookup that fails
  // falls back to Wi-Fi without an error.
  EXPECT_EQ(result.error(), "networksetup socks failed: No such file or directory");
  // The failed set left the memory empty, so both clean-ups try to sweep. These calls report
  // nothing; the test is that they come back without throwing.
  platform::cleanup(fake.tools(), memory);
  platform::cleanup(fake.tools(), memory);
  clear_stale_proxies(fake.tools());
  // Output that cannot be read counts as a proxy that is not ours.
  EXPECT_FALSE(service_proxy_uses_port(fake.tools(), "Wi-Fi", "-getwebproxy", "10809"));
}

// The clean-up of a remembered service turns off only what points at the local ports it was set
// to; the user's own proxies on that service stay on.
TEST(SystemProxy, CleanupOfARememberedServiceSparesTheUsersOwnProxies) {
  struct Case {
    const char* name;
    Json fail;    // steps of the set that fail
    Json before;  // the service's proxies before the set
    std::string socks_port, http_port;
    std::vector<std::string> on_after;  // kinds still switched on after the clean-up
  };
  const Json corp = {{"web", proxy(true, "corp.proxy", "3128")},
                     {"secure", proxy(true, "corp.proxy", "3128")}};
  const Case cases[] = {
      {"set failed at its first step",
       {{{"option", "-setsocksfirewallproxy"}}},
       corp,
       "10808",
       "10809",
       {"web", "secure"}},
      // The web proxy was already pointed at us (and kept the user's switched-on state).
      {"set failed at web-on",
       {{{"option", "-setwebproxystate"}, {"value", "on"}}},
       corp,
       "10808",
       "10809",
       {"secure"}},
      {"set succeeded over the user's proxies", Json::array(), corp, "10808", "10809", {}},
      {"set to other local ports", Json::array(), Json::object(), "20808", "20809", {}},
  };
  for (const auto& c : cases) {
    FakeNetworksetup fake;
    fake.set_state({{"services", {service("Wi-Fi", "en0")}},
                    {"proxies", {{"Wi-Fi", c.before}}},
                    {"fail", c.fail}});
    ProxyMemory memory;
    (void)platform::set(fake.tools(), c.socks_port, c.http_port, memory);
    // In the two failing cases nothing is remembered and this is a sweep; in the other two it goes
    // by the memory.
    platform::cleanup(fake.tools(), memory);
    const Json state = fake.state();
    std::vector<std::string> on;
    for (const char* kind : {"socks", "web", "secure"}) {
      // When the set fails at its first step there may be no SOCKS entry at all, so look before
      // reading it.
      if (state["proxies"]["Wi-Fi"].contains(kind) && enabled(state, "Wi-Fi", kind))
        on.push_back(kind);
    }
    EXPECT_EQ(on, c.on_after) << c.name;
    // Two kinds stay on only in the case where the set changed nothing, so there the user's
    // address must be intact as well.
    if (c.on_after.size() == 2) {
      EXPECT_EQ(state["proxies"]["Wi-Fi"]["web"], proxy(true, "corp.proxy", "3128")) << c.name;
    }
  }
}

struct ReadCase {
  const char* name;
  std::string output;
  bool expected;
};

// A proxy counts as ours when Enabled is "yes" in any letter case and both server and port equal
// the local ones after trimming. Each label must start its line, and a repeated Port line replaces
// the earlier value: 10808 then 8080 is not ours, 8080 then 10808 is.
TEST(SystemProxy, ReadsWhetherAProxyPointsAtTheLocalPort) {
  const ReadCase cases[] = {
      {"enabled at the port", "Enabled: Yes\nServer: 127.0.0.1\nPort: 10808\n", true},
      {"YES in capitals", "Enabled: YES\nServer: 127.0.0.1\nPort: 10808\n", true},
      {"blanks around values and lines, CRLF",
       "  Enabled:   yes  \r\n\tServer:127.0.0.1 \r\nPort: 10808\r\n", true},
      {"enabled reads 1", "Enabled: 1\nServer: 127.0.0.1\nPort: 10808\n", false},
      {"switched off", "Enabled: No\nServer: 127.0.0.1\nPort: 10808\n", false},
      {"another port", "Enabled: Yes\nServer: 127.0.0.1\nPort: 1080\n", false},
      {"another host", "Enabled: Yes\nServer: 10.0.0.1\nPort: 10808\n", false},
      {"the last Port line decides", "Enabled: Yes\nServer: 127.0.0.1\nPort: 10808\nPort: 8080\n",
       false},
      {"a later Port line matches", "Enabled: Yes\nServer: 127.0.0.1\nPort: 8080\nPort: 10808\n",
       true},
      {"Enabled: only inside another line", "Proxy Enabled: Yes\nServer: 127.0.0.1\nPort: 10808\n",
       false},
      {"prefixes are case-sensitive", "enabled: Yes\nServer: 127.0.0.1\nPort: 10808\n", false},
      {"an error message", "** Error: The parameters were not valid.\n", false},
  };
  for (const auto& c : cases) {
    FakeNetworksetup fake;
    fake.set_state(Json::object());
    // The tab joins option and service into one key, so the text answers this read for Wi-Fi only.
    fake.set_raw("-getsocksfirewallproxy\tWi-Fi", c.output);
    EXPECT_EQ(service_proxy_uses_port(fake.tools(), "Wi-Fi", "-getsocksfirewallproxy", "10808"),
              c.expected)
        << c.name;
  }
}

// The port must fit the kind: Ethernet's web proxy at 10808 stays on, since that is the SOCKS port
// and a web proxy is ours at 10809.
TEST(SystemProxy, SweepTurnsOffOnlyProxiesAtTheLocalPorts) {
  FakeNetworksetup fake;
  fake.set_state(
      {{"services",
        {service("Wi-Fi", "en0"), service("Ethernet", "en1"), service("Old VPN", "", false)}},
       {"proxies",
        {{"Wi-Fi",
          {{"socks", proxy(true, "127.0.0.1", "10808")},
           {"web", proxy(true, "127.0.0.1", "10809")},
           {"secure", proxy(true, "192.168.1.9", "10809")}}},
         {"Ethernet",
          {{"socks", proxy(true, "127.0.0.1", "1080")},
           {"web", proxy(true, "127.0.0.1", "10808")},
           {"secure", proxy(false, "127.0.0.1", "10809")}}},
         {"Old VPN", {{"web", proxy(true, "127.0.0.1", "10809")}}}}}});
  clear_stale_proxies(fake.tools());

  const Json state = fake.state();
  EXPECT_FALSE(enabled(state, "Wi-Fi", "socks"));
  EXPECT_FALSE(enabled(state, "Wi-Fi", "web"));
  EXPECT_TRUE(enabled(state, "Wi-Fi", "secure"));
  EXPECT_TRUE(enabled(state, "Ethernet", "socks"));
  EXPECT_TRUE(enabled(state, "Ethernet", "web"));
  EXPECT_FALSE(enabled(state, "Old VPN", "web"));  // disabled services are swept too
  // Ethernet's secure proxy has our address but is already off, so no call is made for it.
  EXPECT_THAT(state_calls(fake), ElementsAre(Args{"-setsocksfirewallproxystate", "Wi-Fi", "off"},
                                             Args{"-setwebproxystate", "Wi-Fi", "off"},
                                             Args{"-setwebproxystate", "Old VPN", "off"}));
}

// The secure web proxy is ours only on the HTTP port: 10809, not the SOCKS port 10808.
TEST(SystemProxy, SweepOfTheSecureWebProxy) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"127.0.0.1", "10809", false},
      {"127.0.0.1", "10808", true},
      {"127.0.0.1", "1080", true},
      {"127.0.0.2", "10809", true},
  };
  for (const auto& [server, port, kept] : cases) {
    FakeNetworksetup fake;
    fake.set_state({{"services", {service("Wi-Fi", "en0")}},
                    {"proxies", {{"Wi-Fi", {{"secure", proxy(true, server, port)}}}}}});
    clear_stale_proxies(fake.tools());
    EXPECT_EQ(enabled(fake.state(), "Wi-Fi", "secure"), kept) << server << ":" << port;
  }
}

// The first line is dropped as the header, whatever it says. From the others, blanks, a trailing
// carriage return and leading asterisks are removed, and empty lines are skipped.
TEST(SystemProxy, SweepReadsServiceNamesFromTheListing) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> services;
  };
  const Case cases[] = {
      {"asterisks and blanks", "header line\n  **  Old VPN  \n\nWi-Fi\r\n", {"Old VPN", "Wi-Fi"}},
      {"header only", "An asterisk (*) denotes that a network service is disabled.\n", {}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) {
    FakeNetworksetup fake;
    fake.set_state(Json::object());
    fake.set_raw("-listallnetworkservices", c.listing);
    clear_stale_proxies(fake.tools());
    std::vector<std::string> read;
    for (const auto& call : fake.calls()) {
      // The SOCKS read is made once per service, so these calls give the names in the order they
      // were swept.
      if (call[0] == "-getsocksfirewallproxy") read.push_back(call[1]);
    }
    EXPECT_EQ(read, c.services) << c.name;
    // One listing and three reads per service: 7 calls for two services, 1 for none. The state
    // holds no proxies, so no switching call may be added.
    EXPECT_EQ(fake.calls().size(), 1 + 3 * c.services.size()) << c.name;
  }
}

}  // namespace
}  // namespace brindlemar_lib::proxy
