#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "brindlemar/text.h"
#include "sys/os_error.h"
#include "sys/private_files.h"
#include "sys/read_file.h"

namespace brindlemar_lib::store {

namespace fs = std::filesystem;

namespace {

bool is_kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

void set_aside(const fs::path& dir, std::string_view key, const fs::path& file,
               const struct stat& read) {
  struct stat now {};
  if (stat(file.c_str(), &now) != 0 || now.st_dev != read.st_dev || now.st_ino != read.st_ino) {
    return;
  }
  std::string stem = store_file_name(key);
  stem.resize(stem.size() - std::string_view(".json").size());
  for (int n = 1; n < 1000; ++n) {
    const fs::path aside =
        dir / (stem + std::string(kUnreadableSuffix) + std::to_string(n) + ".json");
    // A link never replaces a file that is there already; then the old name goes.
    if (link(file.c_str(), aside.c_str()) == 0) {
      unlink(file.c_str());
      return;
    }
    if (errno != EEXIST) return;
  }
}

std::string store_file_name(std::string_view key) {
  std::string name;
  for (std::size_t i = 0; i < key.size();) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (is_kept(c)) {
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    name += '_';
    // One "_" per character, whatever its UTF-8 length.
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    i += std::min(len, key.size() - i);
  }
  return name + ".json";
}

fs::path store_file_path(const fs::path& dir, std::string_view key) {
  return dir / store_file_name(key);
}

std::expected<fs::path, std::string> store_dir(const std::optional<fs::path>& app_data_dir) {
  if (!app_data_dir) return std::unexpected(std::string("unknown path"));
  return *app_data_dir / "store";
}

std::expected<void, std::string> store_set(const std::optional<fs::path>& app_data_dir,
                                           std::string_view key, std::string_view value) {
  auto dir = store_dir(app_data_dir);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = sys::make_private_dir(*dir); !made) {
    return std::unexpected(sys::os_error_text(made.error().value()));
  }
  // Each write has a temporary file of its own, so concurrent writers of one key never mix their
  // bytes, and none fails because another renamed first.
  if (auto written = sys::write_private_file(store_file_path(*dir, key), value); !written) {
    return std::unexpected(sys::os_error_text(written.error().value()));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> store_get(
    const std::optional<fs::path>& app_data_dir, std::string_view key) {
  auto dir = store_dir(app_data_dir);
  if (!dir) return std::unexpected(dir.error());
  const fs::path file = store_file_path(*dir, key);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return std::optional<std::string>();
  // Never waits at the open (a FIFO would hold the main thread until a writer came) and reads
  // only a file or, for the system's own error, a folder: a device would never end.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys::os_error_text(errno));
  int err = fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) err = EINVAL;
  if (err != 0) {
    close(fd);
    return std::unexpected(sys::os_error_text(err));
  }
  auto bytes = sys::read_to_end(fd);
  if (!bytes) {
    close(fd);
    return std::unexpected(sys::os_error_text(bytes.error().value()));
  }
  std::string text = std::move(*bytes);
  struct stat read_from {};
  const bool same = fstat(fd, &read_from) == 0;
  close(fd);
  if (!brindlemar::is_valid_utf8(text)) {
    // Bytes that can never be answered would be lost at the key's next write: they move aside
    // first, so the key reads as empty from now on and the bytes stay on disk.
    if (same) set_aside(*dir, key, file, read_from);
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace brindlemar_lib::store
