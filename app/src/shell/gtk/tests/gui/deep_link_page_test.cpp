// A second launch of the program with a link that needs the user reaches the interface's link
// handler: the hidden window comes back and the interface asks before adding the subscription.
#include <gtest/gtest.h>

#include <thread>

#include "shell_run.h"

namespace brindlemar_lib::shell {
namespace {

using namespace testing;

struct Outcome {
  std::string rendered, second_err, consent;
  int second_exit = -1;
  bool hidden_before = false, visible_after = false;
};

// Runs in a process of its own (see below): the process may hold one GTK application only.
TEST(DeepLinkPageInProcess, LinkNeedingTheUserShowsTheWindowAndAsks) {
  Outcome outcome;
  const int status = run_program_shell("deeplink-page", {}, [&] {
    GtkWindow* window = main_gtk_window();
    WebKitWebView* view = main_view(window);
    // The interface is up once its root has rendered.
    outcome.rendered = wait_for(
        view, "return String(document.querySelector('[data-testid=client-app]') !== null)", "true");
    // Its link listener registers a moment later, and a link sent before then is lost: the second
    // launch is repeated, each time from a hidden window, until the interface asks.
    const std::string want = "https://p.example/s?a=1";
    const std::string consent_text =
        "const d = document.querySelector('[data-testid=deeplink-consent-detail]');"
        "return d ? d.textContent : '';";
    for (int attempt = 0; attempt < 30 && outcome.consent != want; ++attempt) {
      const bool hidden = on_main([&] {
        gtk_widget_hide(GTK_WIDGET(window));
        return !gtk_widget_get_visible(GTK_WIDGET(window));
      });
      if (attempt == 0) outcome.hidden_before = hidden;
      auto second = sys::run_tool(BM_BINARY_DIR "/brindlemar",
                                  {"brindlemar://sub/https//p.example/s?a=1"}, kLaunchLimit);
      if (second) {
        outcome.second_exit = second->exit_code.value_or(-1);
        outcome.second_err = second->err;
      }
      for (int look = 0; look < 20 && outcome.consent != want; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outcome.consent = eval_from(view, consent_text);
      }
    }
    outcome.visible_after =
        on_main([&] { return gtk_widget_get_visible(GTK_WIDGET(window)) != 0; });
  });

  EXPECT_EQ(status, 0);
  EXPECT_EQ(outcome.rendered, "true");
  EXPECT_TRUE(outcome.hidden_before);
  EXPECT_EQ(outcome.second_exit, 0) << outcome.second_err;
  EXPECT_EQ(outcome.consent, "https://p.example/s?a=1");
  EXPECT_TRUE(outcome.visible_after);
}

TEST(DeepLinkPage, LinkNeedingTheUserShowsTheWindowAndAsks) {
  expect_passes_in_own_process("DeepLinkPageInProcess.*");
}

}  // namespace
}  // namespace brindlemar_lib::shell
