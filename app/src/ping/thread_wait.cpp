/*
 * Tells how long the calling thread has been runnable without getting a CPU, read from the
 * kernel's per-thread scheduler statistics; a failed read or parse, or a platform other than
 * Linux, gives nullopt.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "ping/probes.h"

namespace brindlemar_lib::ping {

std::optional<std::chrono::nanoseconds> thread_cpu_wait() {
#ifdef __linux__
  // "<time on a CPU> <time runnable, waiting for one> <time slices>", in nanoseconds.
  const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[96];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  const char* end = text + n;
  const char* second = std::find(static_cast<const char*>(text), end, ' ');
  if (second == end) return std::nullopt;
  long long waited = 0;
  // Parsing stops at the next blank: "5000 700 3" gives 700 ns, and a missing number leaves ptr
  // where it started.
  auto [ptr, ec] = std::from_chars(second + 1, end, waited);
  if (ec != std::errc{} || ptr == second + 1 || waited < 0) return std::nullopt;
  return std::chrono::nanoseconds(waited);
#else
  return std::nullopt;
#endif
}

}  // namespace brindlemar_lib::ping
