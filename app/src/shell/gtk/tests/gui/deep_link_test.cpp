// A second launch with a deep link hands it to the running instance, which delivers it to the
// page as deep-link://new-url; the first launch's link is get_current.
#include <gtest/gtest.h>

#include "brindlemar/json.h"
#include "shell_run.h"

namespace brindlemar_lib::shell {
namespace {

using namespace testing;

// Runs in a process of its own (see below): the process may hold one GTK application only.
TEST(DeepLinkInProcess, SecondLaunchForwardsItsUrlAndTheFirstIsCurrent) {
  std::string current, delivered, listened, second_err;
  int second_exit = -1;
  const int status = run_program_shell("deeplink", {"brindlemar://first/x"}, [&] {
    WebKitWebView* view = main_view(main_gtk_window());
    wait_for(view,
             "return String(location.href.startsWith("
             "'brindlemar-app:') && document.readyState === 'complete')",
             "true");
    // The interface's receiver first, as a busy machine orders it: the helpers record beside it.
    wait_for(view, "return String(typeof window.__BRINDLEMAR_IPC__)", "object");
    eval_from(view, std::string(kPageHelpers) + "return 'ok';");
    current =
        eval_from(view, "return await window.__calls.call('plugin:deep-link|get_current', {});");
    listened = eval_from(view,
                         "return await window.__calls.call('plugin:event|listen', "
                         "{event: 'deep-link://new-url', target: {kind: 'Any'}, handler: 5});");
    auto second =
        sys::run_tool(BM_BINARY_DIR "/brindlemar", {"brindlemar://second/y?z=1"}, kLaunchLimit);
    if (second) {
      second_exit = second->exit_code.value_or(-1);
      second_err = second->err;
    }
    // The interface's own handlers may get events too; only handler 5 counts.
    delivered = poll_page(view, "return JSON.stringify(window.__got.filter((g) => g[0] === 5))",
                          [](const std::string& got) { return got != "[]"; });
  });

  EXPECT_EQ(status, 0);
  EXPECT_EQ(current, R"({"ok":["brindlemar://first/x"]})");
  EXPECT_EQ(second_exit, 0) << second_err;
  // The interface registers listeners of its own first, so the id is the one answered.
  auto answer = brindlemar::parse_json_strict(listened);
  ASSERT_TRUE(answer && answer->contains("ok") && answer->at("ok").is_number_integer()) << listened;
  const std::string id = std::to_string(answer->at("ok").get<long long>());
  EXPECT_EQ(delivered, R"([[5,{"event":"deep-link://new-url","id":)" + id +
                           R"(,"payload":["brindlemar://second/y?z=1"]}]])");
}

TEST(DeepLink, SecondLaunchForwardsItsUrlAndTheFirstIsCurrent) {
  expect_passes_in_own_process("DeepLinkInProcess.*");
}

}  // namespace
}  // namespace brindlemar_lib::shell
