/*
 * Shows real windows on a display and checks their frame, the colour of their first painted frame,
 * and which page presses turn into window commands. Each test builds its main window with
 * create_main_window and keeps it in main_, which TearDown destroys if it is still set, so a test
 * that destroys it early must also clear main_. Brightness comes from a chain of callbacks:
 * first_frame_brightness shows the window and runs a loop, on_map hooks the frame clock, and
 * on_first_paint samples the pixels and ends the loop. The drag test takes the bridge's place with
 * a message handler that records command names.
 */
#include "shell/gtk/window_chrome.h"

#include <brindlemar/json.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui_support.h"
#include "shell/gtk/main_window.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

class WindowChrome : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = testing::shared_app(); }
  void SetUp() override { ASSERT_NE(app_, nullptr) << "no display"; }
  void TearDown() override {
    // Googletest runs this even after a fatal failure in SetUp, when no window exists yet, hence
    // the check.
    if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
  }

  static inline GtkApplication* app_ = nullptr;
  // Declared before main_, so it is destroyed after it.
  const brindlemar_lib::testing::TempDir data_dir_{"chrome"};
  MainWindow main_;
};

// The window table decides the title, sizes and minimum; the overlay title bar with its hidden
// title is macOS's, so here the window keeps the system frame either way: no client-side title
// bar, decorated by the window manager.
TEST_F(WindowChrome, WindowFollowsTheTableAndKeepsTheSystemFrame) {
  for (const bool hidden_title : {true, false}) {
    WindowConfig config = *generate_context().window("main");
    config.title = "Chrome probe";
    config.width = 1000;
    config.height = 700;
    config.min_width = 500;
    config.min_height = 600;
    config.hidden_title = hidden_title;
    main_ = create_main_window(config, data_dir_.path());
    gtk_widget_show_all(GTK_WIDGET(main_.window));
    testing::spin(300);
    EXPECT_STREQ(gtk_window_get_title(main_.window), "Chrome probe");
    int w = 0, h = 0;
    // This is the size asked for, not the allocated one, so a window manager that resizes the
    // window does not affect the check.
    gtk_window_get_default_size(main_.window, &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(1000, 700));
    // The size request acts as the window's minimum; an unset one would read -1.
    gtk_widget_get_size_request(GTK_WIDGET(main_.window), &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(500, 600));
    EXPECT_EQ(gtk_window_get_titlebar(main_.window), nullptr) << "hidden title " << hidden_title;
    EXPECT_TRUE(gtk_window_get_decorated(main_.window));
    gtk_widget_destroy(GTK_WIDGET(main_.window));
    // Without the reset, TearDown would destroy the same pointer a second time after the last
    // round.
    main_ = {};
  }
}

// Lives on the stack of first_frame_brightness and reaches the callbacks as a raw pointer, so it
// is valid only until that function returns.
struct FrameProbe {
  GMainLoop* loop;
  GtkWindow* window;
  std::optional<double> brightness;
};

// Mean brightness (0-255) of the middle half of `window` as it is on screen now.
std::optional<double> brightness_now(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  // An 800 by 600 window gives the 400 by 300 block that starts at (200, 150), well away from the
  // edges.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, width / 4, height / 4, width / 2, height / 2);
  if (!shot) return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  // Loop bounds and divisor come from the shot itself, so the mean stays right should its size
  // differ from the one requested.
  const int sw = gdk_pixbuf_get_width(shot), sh = gdk_pixbuf_get_height(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  double sum = 0;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x) {
      // Rows can be padded, so a row starts at a multiple of the stride, not of width times
      // channels. An alpha byte, if present, is stepped over and not read.
      const guchar* px = pixels + y * stride + x * channels;
      sum += (px[0] + px[1] + px[2]) / 3.0;
    }
  }
  g_object_unref(shot);
  return sum / (sw * sh);
}

void on_first_paint(GdkFrameClock* clock, gpointer data) {
  auto* probe = static_cast<FrameProbe*>(data);
  // The signal fires on every frame. Disconnecting first keeps a later frame from replacing the
  // measurement or writing to a probe that is gone.
  g_signal_handlers_disconnect_by_data(clock, data);
  probe->brightness = brightness_now(probe->window);
  g_main_loop_quit(probe->loop);
}

// Runs at mapping because a widget has no frame clock until it is realized. Hooking the clock here
// also leaves out frames finished earlier.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  g_signal_connect(gtk_widget_get_frame_clock(widget), "after-paint", G_CALLBACK(on_first_paint),
                   data);
  // Lets the event go on to other handlers.
  return FALSE;
}

// Shows `window` and measures its first painted frame after it was mapped.
std::optional<double> first_frame_brightness(GtkWindow* window) {
  FrameProbe probe{g_main_loop_new(nullptr, false), window, std::nullopt};
  // Connected before the window is shown, or the map event could be missed.
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), &probe);
  // Limits the wait to 20 seconds: a window that is never painted ends the loop with brightness
  // still empty.
  const guint timer = g_timeout_add_seconds(
      20,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      probe.loop);
  gtk_widget_show_all(GTK_WIDGET(window));
  g_main_loop_run(probe.loop);
  if (probe.brightness) g_source_remove(timer);
  // The window outlives this call, while on_map holds the address of the local probe.
  g_signal_handlers_disconnect_by_data(window, &probe);
  g_main_loop_unref(probe.loop);
  return probe.brightness;
}

// Measured before: an off-white block for seconds until a dark page painted.
TEST_F(WindowChrome, FirstMappedFrameIsTheDarkBackgroundNotALightBlock) {
  main_ = create_main_window(*generate_context().window("main"), data_dir_.path());
  // The load is not awaited, so the first frame can come before the page has painted anything.
  load_main_page(main_);
  const auto brightness = first_frame_brightness(main_.window);
  ASSERT_TRUE(brightness.has_value()) << "no frame was painted";
  EXPECT_LT(*brightness, 40.0);

  // The same window without the chrome's background shows the light block: the probe sees it.
  gtk_widget_destroy(GTK_WIDGET(main_.window));
  main_ = {};
  GtkWidget* plain = gtk_application_window_new(app_);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(plain), view);
  gtk_window_set_default_size(GTK_WINDOW(plain), 800, 600);
  const auto light = first_frame_brightness(GTK_WINDOW(plain));
  // Destroyed before the assertion, which returns on failure; main_ does not hold this window, so
  // TearDown would not remove it.
  gtk_widget_destroy(plain);
  ASSERT_TRUE(light.has_value());
  EXPECT_GT(*light, 200.0);
}

// The drag-region script in the real engine: which presses reach the window plugin.
TEST_F(WindowChrome, DragRegionPressesBecomeWindowCommands) {
  main_ = create_main_window(*generate_context().window("main"), data_dir_.path());
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(main_.view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "brindlemar",
                                                                         nullptr);
  std::vector<std::string> commands;
  g_signal_connect(content, "script-message-with-reply-received::brindlemar",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer p) {
                     // The page sends its calls as JSON text, as the bridge expects.
                     char* text = jsc_value_to_string(message);
                     // Text that does not parse, or has no string "cmd", is recorded under a
                     // marker instead of dropped, so it also fails the rows that expect no
                     // command.
                     auto parsed = brindlemar::parse_json_strict(text);
                     g_free(text);
                     static_cast<std::vector<std::string>*>(p)->push_back(
                         parsed && parsed->contains("cmd") && (*parsed)["cmd"].is_string()
                             ? (*parsed)["cmd"].get<std::string>()
                             : "not JSON text");
                     JSCValue* null = jsc_value_new_null(jsc_value_get_context(message));
                     // Answers the promise that postMessage gave the page; returning TRUE marks
                     // the message as handled.
                     webkit_script_message_reply_return_value(reply, null);
                     g_object_unref(null);
                     return TRUE;
                   }),
                   &commands);
  // What the bridge gives the top frame: its sender, here straight to the handler above.
  WebKitUserScript* sender = webkit_user_script_new(
      "window.__BRINDLEMAR_POST__ = (text) => "
      "window.webkit.messageHandlers.brindlemar.postMessage(text);",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  // Must come before the load: the script is injected at document start, so a page already loaded
  // would have no sender.
  webkit_user_content_manager_add_script(content, sender);
  webkit_user_script_unref(sender);
  gtk_widget_show_all(GTK_WIDGET(main_.window));
  webkit_web_view_load_html(
      main_.view,
      "<header id=bar data-brindlemar-drag-region=true><span id=title>T</span>"
      "<button id=btn>x</button><div id=tab tabindex=0>t</div></header>"
      "<div id=loose data-brindlemar-drag-region=false>l</div>",
      "brindlemar-app://localhost/");
  ASSERT_TRUE(testing::wait_for_load(main_.view, 30));

  struct Press {
    const char* target;
    int button;
    int detail;
    // The complete list expected, compared exactly; an empty one asserts that nothing was sent.
    std::vector<std::string> sent;
  };
  const Press presses[] = {
      {"bar", 0, 1, {"plugin:window|start_dragging"}},
      {"bar", 0, 2, {"plugin:window|internal_toggle_maximize"}},
      {"bar", 2, 1, {}},    // not the left button
      {"title", 0, 1, {}},  // a child of the marked element
      {"btn", 0, 1, {}},    // something clickable
      {"tab", 0, 1, {}},
      {"loose", 0, 1, {}},  // marked, but not "true"
  };
  for (const auto& p : presses) {
    // Without this, the command from the first row would still be in the list when the second is
    // compared.
    commands.clear();
    // The event bubbles, so a press on "title" also passes through the marked header. Its empty
    // list shows that the marked ancestor alone does not start a drag.
    const std::string js = "document.getElementById('" + std::string(p.target) +
                           "').dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: " +
                           std::to_string(p.button) + ", detail: " + std::to_string(p.detail) +
                           "})); return 'sent';";
    // The returned word proves that the script ran to its end, which tells an ignored press from
    // one that was never dispatched.
    ASSERT_EQ(testing::eval(main_.view, js), "sent");
    // Messages arrive through the main loop after the script has returned. Rows that expect
    // nothing need the wait too, or a late command would go unseen.
    testing::spin(150);
    EXPECT_EQ(commands, p.sent) << p.target << " button " << p.button << " detail " << p.detail;
  }
  // The signal handler holds the address of the local commands, so the page must not reach it once
  // this function has returned.
  webkit_user_content_manager_unregister_script_message_handler(content, "brindlemar");
}

}  // namespace
}  // namespace brindlemar_lib::shell
