#pragma once

// Loopback peers for socket tests: bound and listening sockets, TCP listeners that never accept, a
// port where nothing listens, a wait for a child's listener and a recording UDP peer. Loopback
// addresses only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brindlemar_lib::testing {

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

// A listening TCP socket on a loopback address for a test server to accept on; port 0 picks a
// free one (port_of tells which).
inline int listening_socket(std::uint16_t port = 0, int backlog = 16, bool v6 = false) {
  const int fd = bound_socket(SOCK_STREAM, port, v6);
  if (listen(fd, backlog) != 0) {
    const int error = errno;
    close(fd);
    throw std::runtime_error(std::string("listen: ") + std::strerror(error));
  }
  return fd;
}

// A TCP listener that never accepts; connections wait in its backlog. With a backlog of 0 and one
// connection queued, the kernel drops further connection requests: a peer that "drops packets".
class TcpListener {
 public:
  explicit TcpListener(std::uint16_t port = 0, bool v6 = false, int backlog = 128)
      : fd_(listening_socket(port, backlog, v6)) {}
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

// A TCP port that refuses connections for as long as this lives: bound and never listening, so
// no listener of another test can take its number meanwhile, as one can take closed_port's.
// Without SO_REUSEADDR, which would let another socket bind the number beside it.
class RefusingTcpPort {
 public:
  RefusingTcpPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      const int error = errno;
      close(fd_);
      throw std::runtime_error(std::string("bind: ") + std::strerror(error));
    }
  }
  ~RefusingTcpPort() { close(fd_); }
  RefusingTcpPort(const RefusingTcpPort&) = delete;
  RefusingTcpPort& operator=(const RefusingTcpPort&) = delete;
  std::uint16_t port() const { return port_of(fd_); }

 private:
  int fd_;
};

// Whether a TCP connection to 127.0.0.1:`port` succeeds within `limit` (tried every 20 ms): for
// waiting until a child process has opened its listener.
inline bool wait_for_listener(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What a client sent on `fd` up to the end of its HTTP request head (all of it when the
// connection ends or its receive time-out passes first).
inline std::string read_request_head(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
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

}  // namespace brindlemar_lib::testing
