#pragma once

// A private network namespace for tests that need addresses other than loopback: loopback up,
// with test addresses of the documentation and private ranges added to it. Nothing leaves it.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/forked.h"

namespace brindlemar_lib::testing {

namespace detail {

inline bool write_proc(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

inline std::string interface_call(int s, unsigned long request, ifreq& ifr, const char* what) {
  if (ioctl(s, request, &ifr) == 0) return "";
  return std::string("error: ") + what + ": " + std::strerror(errno);
}

}  // namespace detail

// Runs `body` in a forked child inside a network namespace of its own (and a user namespace
// when not root), with lo up and each of `addresses` (IPv4, /32) added to it; answers the text
// `body` returns, or a text starting with "error:".
inline std::string in_private_network(const std::vector<std::string>& addresses,
                                      const std::function<std::string()>& body) {
  return in_forked_child([&]() -> std::string {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return std::string("error: unshare: ") + std::strerror(errno);
      }
      detail::write_proc("/proc/self/setgroups", "deny");
      if (!detail::write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
          !detail::write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        return std::string("error: user namespace maps");
      }
    } else if (unshare(CLONE_NEWNET) != 0) {
      return std::string("error: unshare: ") + std::strerror(errno);
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failed = detail::interface_call(s, SIOCGIFFLAGS, ifr, "lo flags");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (failed.empty()) failed = detail::interface_call(s, SIOCSIFFLAGS, ifr, "lo up");
    for (std::size_t i = 0; failed.empty() && i < addresses.size(); ++i) {
      ifreq alias{};
      const std::string label = "lo:" + std::to_string(i + 1);
      std::strncpy(alias.ifr_name, label.c_str(), IFNAMSIZ - 1);
      auto* a = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
      a->sin_family = AF_INET;
      if (inet_pton(AF_INET, addresses[i].c_str(), &a->sin_addr) != 1) {
        failed = "error: not an address: " + addresses[i];
        break;
      }
      failed = detail::interface_call(s, SIOCSIFADDR, alias, "add address");
      auto* mask = reinterpret_cast<sockaddr_in*>(&alias.ifr_netmask);
      mask->sin_family = AF_INET;
      mask->sin_addr.s_addr = 0xffffffffu;
      if (failed.empty()) failed = detail::interface_call(s, SIOCSIFNETMASK, alias, "netmask");
    }
    close(s);
    if (!failed.empty()) return failed;
    try {
      return body();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  });
}

}  // namespace brindlemar_lib::testing
