/*
 * Checks that log_line() turns a text into exactly one line, and that log() keeps such lines whole
 * on standard error when several threads call it together.
 */
#include "sys/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brindlemar_lib::sys {
namespace {

TEST(Log, OneLineWithTheTextAsWorded) {
  // Each line break character becomes one space, so the "\r\n" between b and c gives two, and the
  // only newline left is the one at the end.
  const std::pair<std::string, std::string> cases[] = {
      {"geo download x failed: 404", "geo download x failed: 404\n"},
      {"start-up failed: a\nb\r\nc", "start-up failed: a b  c\n"},
      {"", "\n"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(log_line(text), line);
}

// Lines longer than a pipe writes at once stay whole when threads log at the same time.
TEST(Log, ConcurrentLinesNeverMix) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_EQ(dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  close(fds[1]);
  std::string output;
  // The reader has to run alongside the writers: they produce 4 * 50 * 20001 bytes, far more than
  // a pipe holds, and would block.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  });
  constexpr int kThreads = 4, kLines = 50;
  constexpr std::size_t kLength = 20000;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) log(std::string(kLength, static_cast<char>('a' + t)));
      });
    }
  }
  // Closes the last write end of the pipe, which gives the reader its end of file; without it
  // join() would hang.
  dup2(saved, STDERR_FILENO);
  close(saved);
  reader.join();
  close(fds[0]);

  std::istringstream lines(output);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line, std::string(kLength, line.front())) << count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace brindlemar_lib::sys
