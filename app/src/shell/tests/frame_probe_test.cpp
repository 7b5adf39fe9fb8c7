/*
 * Tests handing an open descriptor to the program through a variable and reporting the first frame
 * on it. The fixture's socket pair plays both sides: ends_[1] is the program's end and ends_[0]
 * the timer's. take_frame_probe validates the number and marks the descriptor, then report_frame
 * writes the line the other end reads.
 */
#include "shell/frame_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace brindlemar_lib::shell {
namespace {

class FrameProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
  void TearDown() override {
    close(ends_[0]);
    if (ends_[1] >= 0) close(ends_[1]);
  }
  int ends_[2] = {-1, -1};
};

TEST_F(FrameProbeTest, TakesOnlyAnOpenDescriptorAboveTheStandardStreams) {
  const std::string open = std::to_string(ends_[1]);
  // Yields a plausible number that is certain to be closed: dup returns a free one, and nothing
  // opens a descriptor between the close and the check.
  const int spare = dup(ends_[1]);
  ASSERT_GE(spare, 0);
  close(spare);  // a number that names nothing now
  struct Case {
    std::optional<std::string> variable;
    bool taken;
  };
  // The suffixed, space-led and plus-signed forms would pass a lenient parser such as strtol. The
  // last number does not fit in 64 bits.
  const std::vector<Case> cases = {
      {open, true},
      {std::nullopt, false},
      {"", false},
      {"0", false},
      {"1", false},
      {"2", false},
      {"-5", false},
      {open + "x", false},
      {" " + open, false},
      {"+" + open, false},
      {std::to_string(spare), false},
      {"99999999999999999999", false},
  };
  for (const auto& c : cases) {
    const auto fd = take_frame_probe(c.variable);
    const std::string what = c.variable ? "\"" + *c.variable + "\"" : "no variable";
    EXPECT_EQ(fd.has_value(), c.taken) << what;
    if (c.taken && fd) {
      EXPECT_EQ(*fd, ends_[1]) << what;
    }
  }
}

TEST_F(FrameProbeTest, TheTakenDescriptorIsNotPassedToChildren) {
  // socketpair was called without SOCK_CLOEXEC, so the flag starts clear; checking that first
  // proves take_frame_probe is what sets it.
  ASSERT_EQ(fcntl(ends_[1], F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(take_frame_probe(std::to_string(ends_[1])));
  EXPECT_NE(fcntl(ends_[1], F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FrameProbeTest, ReportsOneLineAndSurvivesAGoneTimer) {
  report_frame(ends_[1]);
  char buffer[64] = {};
  // MSG_DONTWAIT makes a missing line fail the comparison instead of hanging the test; a result of
  // -1 becomes an empty string.
  const ssize_t n = recv(ends_[0], buffer, sizeof buffer, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), kFrameProbeLine);
  // The timer's end closed: the write fails quietly instead of ending the program with SIGPIPE.
  close(ends_[0]);
  // Puts a valid descriptor back in the slot, so TearDown does not close a number that is already
  // closed.
  ends_[0] = open("/dev/null", O_RDONLY);
  report_frame(ends_[1]);
  SUCCEED();
}

}  // namespace
}  // namespace brindlemar_lib::shell
