#include "shell/process_plugin.h"

#include <gtest/gtest.h>

namespace brindlemar_lib::shell {
namespace {

TEST(ProcessPlugin, ExitLeavesWithThePagesCodeAndRestartAsksForARestart) {
  struct Case {
    std::string command;
    Json args;
    std::vector<std::string> steps;  // what reached the shell, in order
    bool answered_ok;
  };
  // A missing or null code means 0. Text, a fraction and 4294967296 (2^32, one past the 32-bit
  // unsigned range) are refused without reaching the shell.
  const std::vector<Case> cases = {
      {"exit", Json::object(), {"exit 0"}, true},
      {"exit", {{"code", 3}}, {"exit 3"}, true},
      {"exit", {{"code", nullptr}}, {"exit 0"}, true},
      {"exit", {{"code", "3"}}, {}, false},
      {"exit", {{"code", 1.5}}, {}, false},
      {"exit", {{"code", 4294967296LL}}, {}, false},
      {"restart", Json::object(), {"restart"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> steps;
    const PluginHandler plugin =
        make_process_plugin([&](int code) { steps.push_back("exit " + std::to_string(code)); },
                            [&] { steps.push_back("restart"); });
    std::optional<Answer> answer;
    // True means the plugin knew the command, so it is expected for refused arguments too; the
    // refusal itself travels in the answer.
    ASSERT_TRUE(plugin(PluginCall{c.command, c.args, Responder([&](Answer a) {
                                    // The page gets its answer before the program goes.
                                    steps.push_back("answer");
                                    answer = std::move(a);
                                  })}));
    ASSERT_TRUE(answer) << c.args;
    EXPECT_EQ(answer->has_value(), c.answered_ok) << c.args;
    // A refused call must leave exactly {"answer"}, while exit with code 3 must leave {"answer",
    // "exit 3"}.
    std::vector<std::string> expected = {"answer"};
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(steps, expected) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace brindlemar_lib::shell
