#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/forked.h"
#include "testing/loopback.h"

extern char** environ;

// Loopback peers for the probe tests.
namespace brindlemar_lib::ping::testing {

// The error text of a probe's answer; a value where an error was expected shows as such instead
// of being read as an error.
template <class T>
std::string error_of(const std::expected<T, std::string>& answer) {
  if (answer) return "(answered " + std::to_string(*answer) + ")";
  return answer.error();
}

// Runs one probe to its end on a private io_context.
template <class T>
T run(asio::awaitable<T> probe) {
  return brindlemar_lib::testing::run_to_end(std::move(probe));
}

using brindlemar_lib::testing::bound_socket;
using brindlemar_lib::testing::closed_port;
using brindlemar_lib::testing::port_of;
using brindlemar_lib::testing::TcpListener;
using brindlemar_lib::testing::UdpPeer;

// A child process with its standard output on a pipe; killed and reaped on destruction.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // Waits for the child to end by itself.
  void wait() {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // One line of the child's output (without the line feed).
  std::string read_line() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A throw-away self-signed certificate made out for a name that is not the peer's.
struct Certificate {
  std::filesystem::path cert, key;
};
inline Certificate make_certificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  Certificate c{dir / "cert.pem", dir / "key.pem"};
  const std::string cmd_cert = c.cert.string(), cmd_key = c.key.string();
  Child openssl({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                 "/CN=other-name.invalid", "-keyout", cmd_key, "-out", cmd_cert});
  openssl.wait();
  return c;
}

// Runs `body` in a child process inside a private network namespace with only loopback up, and
// answers the text it returns (or a text starting with "error:").
inline std::string in_private_network(const std::function<std::string()>& body) {
  return brindlemar_lib::testing::in_forked_child([&] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("error: unshare: ") + std::strerror(errno);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(s, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    const bool up = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    const int error = errno;
    close(s);
    if (!up) return std::string("error: lo up: ") + std::strerror(error);
    try {
      return body();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  });
}

}  // namespace brindlemar_lib::ping::testing
