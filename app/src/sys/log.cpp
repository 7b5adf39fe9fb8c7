/*
 * Writes each diagnostic as a single line to standard error, flattened by log_line and sent with
 * raw writes under one mutex.
 */
#include "sys/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace brindlemar_lib::sys {

std::string log_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  for (const char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';
  return line;
}

void log(std::string_view text) {
  const std::string line = log_line(text);
  static std::mutex sink;
  std::lock_guard lock(sink);
  // write may accept only part of the line, so the rest is offered again from where it stopped.
  for (std::size_t written = 0; written < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report that the report failed
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace brindlemar_lib::sys
