/*
 * Restarts a probe program for real and reads back the log both of its runs append to, then checks
 * that restarting into a missing program returns the system's error text.
 */
#include "sys/restart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sys/tool_runner.h"

namespace brindlemar_lib::sys {
namespace {

namespace fs = std::filesystem;

TEST(Restart, ReExecutesTheProgramInPlaceWithoutTheDeepLinkAndNoStrayDescriptors) {
  const fs::path log = fs::temp_directory_path() / ("bm-restart-" + std::to_string(getpid()));
  // The probe takes a log that already has a line as the sign of its second run, so a leftover
  // file would make it skip the restart.
  fs::remove(log);
  auto run = run_tool("/usr/bin/env", {"BM_RESTART_LOG=" + log.string(), BM_RESTART_PROBE,
                                       "brindlemar://add/https://p.example/s"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  std::ifstream in(log);
  // The log holds, say, "812 20" and then "812 closed 1"; the last number is argc.
  std::string first_pid, fd, second_pid, descriptor, rest;
  in >> first_pid >> fd >> second_pid >> descriptor;
  std::getline(in, rest);
  fs::remove(log);
  ASSERT_FALSE(second_pid.empty()) << "the program did not run a second time";
  EXPECT_EQ(first_pid, second_pid) << "a restart replaces the process, it starts no other";
  EXPECT_EQ(descriptor, "closed");
  // The link was this run's to open: the new run starts with its name alone.
  EXPECT_EQ(rest, " 1");
}

TEST(Restart, AProgramThatCannotRunAnswersTheReason) {
  EXPECT_EQ(restart_program("/nonexistent/brindlemar", {"brindlemar"}),
            "No such file or directory");
}

}  // namespace
}  // namespace brindlemar_lib::sys
