// The command-line harness, run as the integration tests of other modules run it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/tool_runner.h"

namespace brindlemar_lib {
namespace {

TEST(InvokeHarness, AnswersOnStdoutAndRejectionsOnStderr) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"greet", R"({"name":"Ann"})"}, 0, "\"Hello, Ann! Greetings from BRINDLEMAR.\"\n", ""},
      {{"get_platform"}, 0, "\"linux\"\n", ""},
      {{"greet", "{}"},
       1,
       "",
       "invalid args `name` for command `greet`: command greet missing required key name\n"},
      {{"Greet", "{}"}, 1, "", "Command Greet not found\n"},
      {{"notify", R"({"title":"T","body":"B"})"},
       0,
       "null\n",
       "notification {\"body\":\"B\",\"title\":\"T\"}\n"},
      {{"greet", "{"}, 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto run = sys::run_tool(BM_BINARY_DIR "/brindlemar-invoke", c.args);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, c.exit_code);
    EXPECT_EQ(run->out, c.out);
    if (c.exit_code != 2) {
      EXPECT_EQ(run->err, c.err);
    }
  }
}

}  // namespace
}  // namespace brindlemar_lib
