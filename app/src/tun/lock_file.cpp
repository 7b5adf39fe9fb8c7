/*
 * Chooses the folder of the TUN lock and reads small state files without blocking. lock_dir
 * prefers the runtime folder if users_own_folder accepts it and falls back to the data folder,
 * whose error it passes on; lock_file then turns that error into no path.
 */
#include "tun/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "sys/read_file.h"
#include "tun/tun.h"

namespace brindlemar_lib::tun {

namespace fs = std::filesystem;

namespace {

// A real folder (not a link) of the user's own that neither the group nor others can write.
bool users_own_folder(const fs::path& dir) {
  struct stat st {};
  if (!dir.is_absolute() || lstat(dir.c_str(), &st) != 0) return false;
  // Mode 0700 passes; 0770 fails on the group's write bit.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::expected<fs::path, std::string> lock_dir(
    const sys::EnvLookup& env, const std::expected<fs::path, std::string>& data_dir) {
  if (env) {
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && users_own_folder(*runtime)) {
      return fs::path(*runtime);
    }
  }
  return data_dir;
}

std::expected<fs::path, std::string> lock_dir(const AppEnv& app) {
  return lock_dir(app.environment, app.data_dir);
}

std::optional<fs::path> lock_file(const AppEnv& app) {
  auto dir = lock_dir(app);
  if (!dir) return std::nullopt;
  return lock_path(*dir);
}

std::optional<std::string> read_small_file(const fs::path& file, uid_t owner, std::size_t limit) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat st {};
  // fstat judges the descriptor that is then read, so replacing the name in between cannot change
  // which file was judged.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner) {
    if (auto bytes = sys::read_to_end(fd, limit)) text = std::move(*bytes);
  }
  ::close(fd);
  return text;
}

}  // namespace brindlemar_lib::tun
