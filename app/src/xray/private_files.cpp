/*
 * Creates folders and files that only their owner may access, and reports failures as the system's
 * error text. Folders are made one path component at a time, and a file's mode is tightened before
 * its first byte is written.
 */
#include "xray/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brindlemar_lib::xray {

namespace {
std::unexpected<std::string> system_error(int err) {
  return std::unexpected(std::string(std::strerror(err)));
}
}  // namespace

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // EEXIST says only that the name is taken, perhaps by a file. A file in the middle makes the
    // next mkdir fail; one at the end is caught by the stat below.
    if (mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return system_error(errno);
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISDIR(st.st_mode)) return system_error(ENOTDIR);
  return {};
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    std::string_view bytes) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return system_error(errno);
  // An older copy may have been made with looser permissions.
  if (fchmod(fd, 0600) != 0) {
    // close may change errno, so it is saved first.
    const int err = errno;
    close(fd);
    return system_error(err);
  }
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return system_error(err);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a delayed write failure only at close.
  if (close(fd) != 0) return system_error(errno);
  return {};
}

}  // namespace brindlemar_lib::xray
