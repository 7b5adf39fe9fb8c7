// The stateful fakes of networksetup and route keep their call logs in the folder a test gives
// them, or under the temp folder; never beside themselves in the source tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sys/child_process.h"
#include "testing/fakes.h"
#include "testing/temp_dir.h"

namespace brindlemar_lib::proxy {
namespace {

namespace fs = std::filesystem;

using brindlemar_lib::testing::kFakes;

// A file that is missing or cannot be opened reads as an empty string, so a log that was never
// written shows up as a text mismatch below.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FakeTools, LogWhereTheTestSaysOrUnderTheTempFolder) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    const char* log;
    // The whole text of the log after a single run, so a second entry or a missing newline fails
    // the comparison too.
    const char* line;
  };
  const Case cases[] = {
      {"networksetup",
       {"-listallnetworkservices"},
       "networksetup.log",
       "-listallnetworkservices\n"},
      {"route", {"-n", "get", "default"}, "route.log", "-n get default\n"},
  };
  for (const auto& c : cases) {
    for (const bool given : {true, false}) {
      SCOPED_TRACE(std::string(c.tool) + (given ? " with BM_FAKE_STATE_DIR" : " without it"));
      const brindlemar_lib::testing::TempDir tmp(std::string("fake-tools-") + c.tool);
      const fs::path state = tmp / "state";
      sys::Command run(kFakes / c.tool);
      for (const auto& arg : c.args) run.arg(arg);
      // Set in both rounds, so that the fallback folder lands inside this case's own temp folder
      // and no log of an earlier run can mix in.
      run.env("TMPDIR", tmp.path().string());
      if (given) run.env("BM_FAKE_STATE_DIR", state.string());
      auto out = run.output();
      ASSERT_TRUE(out) << out.error();
      EXPECT_TRUE(out->success()) << out->err;

      // The fallback folder carries the numeric user id: for uid 501 it is bm-fakes-501 under
      // TMPDIR.
      const fs::path where = given ? state : tmp / ("bm-fakes-" + std::to_string(getuid()));
      EXPECT_EQ(read_text(where / c.log), c.line);
      EXPECT_FALSE(fs::exists(kFakes / c.log)) << "a call log in the source tree";
    }
  }
}

}  // namespace
}  // namespace brindlemar_lib::proxy
