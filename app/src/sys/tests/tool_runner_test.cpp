#include "sys/tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace brindlemar_lib::sys {
namespace {

TEST(RunTool, CollectsOutputsAndExitCode) {
  auto r = run_tool("/bin/sh", {"-c", "printf 'a b'; printf 'oops' >&2; exit 3", "ignored"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "a b");
  EXPECT_EQ(r->err, "oops");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(RunTool, ArgumentsArePassedVerbatimNotThroughAShell) {
  auto r = run_tool("/bin/echo", {"$HOME", "a;b", "'q'", "with space"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "$HOME a;b 'q' with space\n");
  EXPECT_TRUE(r->success());
}

TEST(RunTool, SignalLeavesNoExitCode) {
  auto r = run_tool("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->exit_code.has_value());
}

TEST(RunTool, StandardInputIsClosedAndLargeOutputDoesNotStall) {
  auto r = run_tool("/bin/sh", {"-c", "cat; head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.size(), 3000000u);
  EXPECT_EQ(r->err.size(), 3000000u);
}

TEST(RunTool, MissingProgramIsAnError) {
  auto r = run_tool("/nonexistent/tool", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(ToolPath, OverrideDirectoryWinsOnlyForExecutablesPresentThere) {
  const fs::path dir = fs::temp_directory_path() / ("bm-tools-" + std::to_string(getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "route") << "#!/bin/sh\n"; }
  fs::permissions(dir / "route", fs::perms::owner_all);
  { std::ofstream(dir / "ping") << "not executable\n"; }
  fs::permissions(dir / "ping", fs::perms::owner_read);
  ToolPath tools(dir);
  EXPECT_EQ(tools.resolve("/sbin/route"), dir / "route");
  EXPECT_EQ(tools.resolve("/sbin/ping"), "/sbin/ping");
  EXPECT_EQ(tools.resolve("/usr/sbin/networksetup"), "/usr/sbin/networksetup");
  EXPECT_EQ(ToolPath().resolve("/sbin/route"), "/sbin/route");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::sys
