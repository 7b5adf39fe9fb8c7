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
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(probe), asio::use_future);
  io.run();
  return future.get();
}

inline std::uint16_t port_of(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// A bound socket on a loopback address; port 0 picks a free one.
inline int bound_socket(int type, std::uint16_t port = 0, bool v6 = false) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  return fd;
}

// A TCP listener that never accepts; connections wait in its backlog. With a backlog of 0 and one
// connection queued, the kernel drops further connection requests: a peer that "drops packets".
class TcpListener {
 public:
  explicit TcpListener(std::uint16_t port = 0, bool v6 = false, int backlog = 128)
      : fd_(bound_socket(SOCK_STREAM, port, v6)) {
    listen(fd_, backlog);
  }
  ~TcpListener() { close(fd_); }
  std::uint16_t port() const { return port_of(fd_); }

 private:
  int fd_;
};

// A port on which nothing listens (TCP and UDP): bound, then released.
inline std::uint16_t closed_port() {
  int fd = bound_socket(SOCK_STREAM);
  const std::uint16_t port = port_of(fd);
  close(fd);
  return port;
}

// A UDP peer on 127.0.0.1 that records the datagrams it gets and answers each with `reply` (or
// stays silent when `answer` is false).
class UdpPeer {
 public:
  UdpPeer(std::string reply, bool answer, std::uint16_t port = 0)
      : fd_(bound_socket(SOCK_DGRAM, port)), reply_(std::move(reply)), answer_(answer) {
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      char buffer[2048];
      while (!stop_) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n =
            recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        {
          std::lock_guard lock(mutex_);
          received_.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        arrived_.notify_all();
        if (answer_) {
          sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
    });
  }
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_of(fd_); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // What arrived once `count` datagrams have (or after a generous 5 s): a probe whose wait the
  // test cut short may answer before this peer has read what it sent.
  std::vector<std::string> received(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  int fd_;
  std::string reply_;
  bool answer_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> received_;
  std::thread thread_;
};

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
  int fds[2];
  if (pipe(fds) != 0) return "error: pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    if (unshare(CLONE_NEWNET) != 0) {
      result = std::string("error: unshare: ") + std::strerror(errno);
    } else {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      ifreq ifr{};
      std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
      ioctl(s, SIOCGIFFLAGS, &ifr);
      ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
      if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
        result = std::string("error: lo up: ") + std::strerror(errno);
      } else {
        try {
          result = body();
        } catch (const std::exception& e) {
          result = std::string("error: ") + e.what();
        }
      }
      close(s);
    }
    (void)!write(fds[1], result.data(), result.size());
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return result;
}

}  // namespace brindlemar_lib::ping::testing
