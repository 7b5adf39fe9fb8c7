/*
 * Runs take_automation_request on a table of command lines and checks its verdict together with
 * the argument list it leaves behind.
 */
#include "shell/automation.h"

#include <gtest/gtest.h>

#include <vector>

namespace brindlemar_lib::shell {
namespace {

// The request holds with the exact flag and the variable set to "1"; then every copy of the flag
// is removed. In the refused rows the arguments stay as they were, so the flag is still there for
// GApplication to see.
TEST(AutomationRequest, NeedsBothTheFlagAndTheVariableAndThenDropsTheFlag) {
  struct Case {
    std::vector<std::string> args;  // after the program name
    std::optional<std::string> variable;
    bool allowed;
    std::vector<std::string> left;  // what GApplication then sees after the program name
  };
  const std::vector<Case> cases = {
      {{"--automation"}, "1", true, {}},
      {{"--automation", "brindlemar://x", "--automation"}, "1", true, {"brindlemar://x"}},
      {{"brindlemar://x"}, "1", false, {"brindlemar://x"}},
      {{"--automation"}, std::nullopt, false, {"--automation"}},
      {{"--automation"}, "0", false, {"--automation"}},
      {{"--automation"}, "", false, {"--automation"}},
      {{"--automation=1"}, "1", false, {"--automation=1"}},
      {{}, "1", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = {"brindlemar"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into `storage`, which must not grow or move from here on.
    for (auto& s : storage) argv.push_back(s.data());
    // argv ends in a null pointer that argc does not count, as main receives it.
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    const bool allowed = take_automation_request(argc, argv.data(), c.variable);
    std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
    const std::string what = ::testing::PrintToString(c.args) + " with " +
                             (c.variable ? "\"" + *c.variable + "\"" : "no variable");
    EXPECT_EQ(allowed, c.allowed) << what;
    EXPECT_EQ(left, c.left) << what;
    // The list must stay null-terminated after it shrinks: in the second row argc goes from 4 to
    // 2, so argv[2] must be null.
    EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr) << what;
    EXPECT_STREQ(argv[0], "brindlemar") << what;
  }
}

}  // namespace
}  // namespace brindlemar_lib::shell
