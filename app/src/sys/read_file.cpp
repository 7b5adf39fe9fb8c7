/*
 * Reads descriptors and files into strings, with read_file opening and closing the descriptor
 * around read_to_end.
 */
#include "sys/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brindlemar_lib::sys {

std::expected<std::string, std::error_code> read_to_end(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    // With a limit of 100000, a full first read takes 65536 bytes and the next asks for at most
    // 34464.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file) {
  // Opening a folder read-only succeeds, so its error comes from the read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto bytes = read_to_end(fd);
  ::close(fd);
  return bytes;
}

}  // namespace brindlemar_lib::sys
