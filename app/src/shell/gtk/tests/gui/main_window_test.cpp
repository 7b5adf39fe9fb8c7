#include "shell/gtk/main_window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gui_support.h"
#include "shell/asset_table.h"
#include "shell/frame_probe.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/webkit_frame_probe.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // One application for the whole process, as in the program.
  static void SetUpTestSuite() {
    app_ = testing::shared_app();
    ASSERT_NE(app_, nullptr) << "no display";
  }
  void SetUp() override { ASSERT_NE(app_, nullptr); }
  void TearDown() override {
    if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
  }

  bool wait_for_load(int seconds) { return testing::wait_for_load(main_.view, seconds); }

  // Runs `body` as an async function in the page, polling until it yields a non-empty text or
  // time runs out.
  std::optional<std::string> eval_text(const std::string& body, int attempts = 100) {
    for (int i = 0; i < attempts; ++i) {
      auto value = testing::eval(main_.view, body);
      if (value && !value->empty() && !value->starts_with("EXCEPTION: ")) return value;
      testing::spin(50);
    }
    return std::nullopt;
  }

  static inline GtkApplication* app_ = nullptr;
  const brindlemar_lib::testing::TempDir data_dir_{"webview"};
  AppContext context_ = generate_context();
  MainWindow main_;
};

TEST_F(MainWindowTest, WindowHasTheConfiguredTitleAndSizes) {
  // The compiled-in window, and another configuration: nothing but the configuration decides.
  const AppContext context = generate_context();
  const WindowConfig other{"main", "Other title", "index.html", 900, 700, 500, 560, true};
  for (const WindowConfig* config : {context.window("main"), &other}) {
    ASSERT_NE(config, nullptr);
    main_ = create_main_window(*config, data_dir_.path());
    EXPECT_EQ(gtk_window_get_title(main_.window), config->title);
    int w = 0, h = 0;
    gtk_window_get_default_size(main_.window, &w, &h);
    EXPECT_EQ(w, config->width);
    EXPECT_EQ(h, config->height);
    gtk_widget_get_size_request(GTK_WIDGET(main_.window), &w, &h);
    EXPECT_EQ(w, config->min_width);
    EXPECT_EQ(h, config->min_height);
    // The setup step's fitting reads the same configuration.
    const WindowConfig refit{"main",
                             "",
                             "",
                             config->width - 100,
                             config->height - 50,
                             config->min_width - 10,
                             config->min_height - 20,
                             true};
    fit_window(main_.window, refit);
    gtk_window_get_size(main_.window, &w, &h);
    EXPECT_EQ(w, refit.width);
    EXPECT_EQ(h, refit.height);
    gtk_widget_get_size_request(GTK_WIDGET(main_.window), &w, &h);
    EXPECT_EQ(w, refit.min_width);
    EXPECT_EQ(h, refit.min_height);
    gtk_widget_destroy(GTK_WIDGET(main_.window));
    main_ = {};
  }
}

TEST_F(MainWindowTest, LoadsTheInterfaceFromTheSchemeAndRunsItsModuleScript) {
  main_ = create_main_window(*context_.window("main"), data_dir_.path());
  gtk_widget_show_all(GTK_WIDGET(main_.window));
  load_main_page(main_);
  ASSERT_TRUE(wait_for_load(60));
  EXPECT_STREQ(webkit_web_view_get_uri(main_.view), kAppIndexUrl);
  EXPECT_EQ(eval_text("return document.title"), "BRINDLEMAR");
  // Set by the interface's module script once React rendered the root.
  EXPECT_EQ(eval_text("return document.body.dataset.status || ''"), "disconnected");
  EXPECT_EQ(
      eval_text("return document.querySelector('#root [data-testid=client-app]') ? 'yes' : ''"),
      "yes");
  // The stylesheet arrived too: the page background comes from it.
  EXPECT_EQ(eval_text("return getComputedStyle(document.body).backgroundColor"), "rgb(13, 15, 19)");
  // Local storage works for the app's origin.
  EXPECT_EQ(
      eval_text("localStorage.setItem('probe', 'kept'); return localStorage.getItem('probe')"),
      "kept");
}

// A resting window redraws only what changed: the engine's partial composing, which WebKit ships
// off, is on in the window's view. A misspelt name would leave it off without a word.
TEST_F(MainWindowTest, ComposesOnlyTheDamagedPartOfAFrame) {
  main_ = create_main_window(*context_.window("main"), data_dir_.path());
  WebKitFeature* feature = find_web_feature("UseDamagingInformationForCompositing");
  ASSERT_NE(feature, nullptr) << "this WebKit has no partial composing";
  EXPECT_TRUE(
      webkit_settings_get_feature_enabled(webkit_web_view_get_settings(main_.view), feature));
  webkit_feature_unref(feature);
}

TEST_F(MainWindowTest, UnknownAssetIsNotFound) {
  main_ = create_main_window(*context_.window("main"), data_dir_.path());
  load_main_page(main_);
  ASSERT_TRUE(wait_for_load(60));
  EXPECT_EQ(eval_text("return String((await fetch('/missing.js')).status)"), "404");
  EXPECT_EQ(eval_text("return (await (await fetch('/')).text()).includes('<div id=\"root\">') ? "
                      "'page' : 'other'"),
            "page");
}

// The screens that load when first opened come from their own chunks, through the same scheme.
TEST_F(MainWindowTest, ServesTheLazyScreensChunks) {
  main_ = create_main_window(*context_.window("main"), data_dir_.path());
  load_main_page(main_);
  ASSERT_TRUE(wait_for_load(60));
  std::size_t chunks = 0;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (!asset.path.starts_with("/assets/") || !asset.path.ends_with(".js") ||
        asset.path.starts_with("/assets/index-")) {
      continue;
    }
    ++chunks;
    const std::string path(asset.path);
    EXPECT_EQ(eval_text("const m = await import('" + path +
                        "'); return Object.keys(m).length > 0 ? 'loaded' : 'empty'"),
              "loaded")
        << path;
  }
  EXPECT_GT(chunks, 0u);
}

// The start benchmark's probe: the real page reports the painted welcome screen to the probe's
// socket, and a view without the probe offers the page no such handler.
TEST_F(MainWindowTest, ReportsTheWelcomeFrameOnlyToTheBenchmarksProbe) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  main_ = create_main_window(*context_.window("main"), data_dir_.path());
  add_frame_probe(main_.view, ends[1]);
  gtk_widget_show_all(GTK_WIDGET(main_.window));
  load_main_page(main_);
  std::string line;
  for (int i = 0; i < 1200 && line.empty(); ++i) {
    testing::spin(50);
    char buffer[64];
    const ssize_t n = recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) line.assign(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(line, kFrameProbeLine);
  EXPECT_EQ(eval_text("return document.querySelector('[data-testid=welcome-title]')?.textContent "
                      "? 'shown' : ''"),
            "shown");
  gtk_widget_destroy(GTK_WIDGET(main_.window));

  main_ = create_main_window(*context_.window("main"), data_dir_.path());
  load_main_page(main_);
  ASSERT_TRUE(wait_for_load(60));
  EXPECT_EQ(
      eval_text("return typeof window.webkit?.messageHandlers?." + std::string(kFrameProbeHandler)),
      "undefined");
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace brindlemar_lib::shell
