/*
 * Takes over an inherited socket named by a variable's text and later sends one fixed line through
 * it.
 */
#include "shell/frame_probe.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace brindlemar_lib::shell {

std::optional<int> take_frame_probe(const std::optional<std::string>& variable) {
  if (!variable || variable->empty()) return std::nullopt;
  int fd = -1;
  const char* end = variable->data() + variable->size();
  const auto [rest, error] = std::from_chars(variable->data(), end, fd);
  // The whole text must be a number, so "7x" is refused, as are 0 to 2.
  if (error != std::errc() || rest != end || fd <= 2) return std::nullopt;
  // F_GETFD also fails when the descriptor is not open.
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return std::nullopt;
  return fd;
}

void report_frame(int fd) {
  // One short datagram-sized write; a failure only leaves the benchmark without its figure.
  (void)::send(fd, kFrameProbeLine, std::strlen(kFrameProbeLine), MSG_NOSIGNAL);
}

}  // namespace brindlemar_lib::shell
