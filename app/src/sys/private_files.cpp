/*
 * Creates private folders and replaces whole files, handing back errno values as error codes. New
 * contents go to a temporary neighbour, which is synced and then renamed over the target, so a
 * failure up to the rename leaves the old file untouched. Writing does not create the folder, so
 * make_private_dir has to come first where it may be missing.
 */
#include "sys/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "brindlemar/text.h"

namespace brindlemar_lib::sys {

namespace {

std::unexpected<std::error_code> failure(int err) {
  return std::unexpected(std::error_code(err, std::generic_category()));
}

std::string random_suffix() {
  thread_local std::mt19937_64 bits{std::random_device{}()};
  return brindlemar::hex_number(bits(), 16);
}

}  // namespace

std::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // The root is not created; for /a/b the loop makes /a, then /a/b.
    if (partial == partial.root_path()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // mkdir also answers EEXIST for a plain file, so O_DIRECTORY tells the two apart here.
  if (fd < 0) return failure(errno == ENOTDIR ? EEXIST : errno);
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
    const int err = errno;
    close(fd);
    return failure(err);
  }
  close(fd);
  return {};
}

std::expected<void, std::error_code> write_private_file(const std::filesystem::path& file,
                                                        std::string_view bytes, mode_t mode) {
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = file.parent_path() / ("." + file.filename().string() + "." + random_suffix() + ".tmp");
    // O_EXCL refuses a name already taken, and the loop then draws another suffix, 16 tries in
    // all.
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return failure(errno);
  }
  if (fd < 0) return failure(EEXIST);
  int err = mode == 0600 || fchmod(fd, mode) == 0 ? 0 : errno;
  // A write may take only part of the bytes, so each round continues at `done`.
  for (std::size_t done = 0; err == 0 && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      err = errno;
    }
  }
  // Syncing comes before the rename, so the name never moves to data not yet flushed.
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && std::rename(temp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return failure(err);
  }
  return {};
}

}  // namespace brindlemar_lib::sys
