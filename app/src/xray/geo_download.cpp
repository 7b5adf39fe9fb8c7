// The geo download: one GET through the program's HTTP client, the body streamed into the
// target's temporary file, so memory stays flat whatever the file's size.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "xray/geo.h"

namespace brindlemar_lib::xray {

namespace fs = std::filesystem;

namespace {

// Goes through std::generic_category instead of strerror, whose result may sit in a shared buffer,
// so concurrent downloads can't mix up their texts.
std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Sole owner of a descriptor: copying is deleted and a move leaves -1 behind, so exactly one
// object closes it. Closing also gives up the flock taken on it, which makes this object's
// lifetime the lock's lifetime.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `temp` and waits for its lock. The download that held the lock before may have renamed
// or removed the file meanwhile: the lock counts only on the file that still bears the name.
std::expected<Fd, std::string> open_locked(const fs::path& temp) {
  for (;;) {
    // There is no O_TRUNC here, because at this point another download may still hold the lock and
    // be writing. O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the
    // open from hanging on a FIFO, which the regular-file test below then rejects.
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(errno_text(errno));
    int rc;
    while ((rc = flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return std::unexpected(errno_text(errno));
    struct stat held {};
    if (fstat(fd.get(), &held) != 0) return std::unexpected(errno_text(errno));
    if (!S_ISREG(held.st_mode)) return std::unexpected(temp.string() + " is not a regular file");
    struct stat named {};
    // Device and inode together identify a file. On a mismatch, or when the name is gone, `fd`
    // closes at the end of this pass and the loop opens whatever bears the name now.
    if (lstat(temp.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return fd;
    }
  }
}

// One write may take only part of the data, so the view shrinks by what was accepted until it is
// empty. Empty input succeeds without a system call.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> download_geo_file(const http::ClientContext& client,
                                                   const std::string& url, const fs::path& target,
                                                   std::size_t max_bytes) {
  http::ClientConfig config;
  config.timeout = kGeoTimeout;
  config.ca_file = client.ca_file;
  auto built = http::HttpClient::build(std::move(config), client.env);
  if (!built) return std::unexpected(built.error());

  fs::path temp = target;
  // The temporary file lies beside the target, so the final rename stays within one file system
  // and replaces the name in one step.
  temp += ".tmp";
  auto fd = open_locked(temp);
  if (!fd) return std::unexpected(fd.error());
  // The error text is built before this runs, so unlink can't overwrite the errno it came from.
  // The name goes while the lock is still held; a waiter then finds its inode no longer named and
  // opens a new file.
  auto fail = [&temp](std::string text) {
    unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  // This has to be asked under the lock: before it, the other download might not have finished
  // yet.
  if (geo_file_present(target)) {  // stored by the download that held the lock
    unlink(temp.c_str());
    return {};
  }
  // An interrupted download may have left bytes behind; without this a shorter body would keep the
  // old tail.
  if (ftruncate(fd->get(), 0) != 0) return fail(errno_text(errno));

  int write_error = 0;
  std::size_t written = 0;
  http::HttpRequest request;
  request.url = url;
  request.max_body_bytes = max_bytes;
  request.on_head = [](const http::HttpResponse& head) {
    return head.status < 400 || head.status > 599;
  };
  request.on_body = [&](std::string_view chunk) {
    if (!write_all(fd->get(), chunk)) {
      // Saved at once, since errno may change before send returns.
      write_error = errno;
      return false;
    }
    written += chunk.size();
    return true;
  };
  auto response = built->send(request);
  // A failed write also makes on_body refuse the chunk, so the local cause is reported ahead of
  // whatever send made of that refusal.
  if (write_error != 0) return fail(errno_text(write_error));
  if (!response) return fail(response.error().message);
  if (response->status >= 400 && response->status <= 599) {
    return fail("The requested URL returned error: " + std::to_string(response->status));
  }
  if (written < kGeoMinBytes) return fail("too small (" + std::to_string(written) + " bytes)");
  // The data reaches the disk before the rename, so a crash can't leave the target's name on
  // content that was never stored.
  if (fsync(fd->get()) != 0) return fail(errno_text(errno));
  if (std::rename(temp.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace brindlemar_lib::xray
