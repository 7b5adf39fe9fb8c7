// The window chrome under a real window manager (Debian's openbox) with real pointer input
// (xdotool, through XTest): the window manager's frame moves, maximizes, minimizes and closes the
// window on the welcome screen and at the smallest size; the page's top bar moves and maximizes
// it, its buttons act on it. The top-bar page is a small one of the same shape as the interface's
// wide top bar.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_support.h"
#include "registry/builtin_commands.h"
#include "registry/runtime.h"
#include "shell/context.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/platform_plugins.h"
#include "shell/gtk/webkit_bridge.h"
#include "testing/temp_dir.h"

// Last: X11's macros (None, Bool) would clash with the headers above.
#include <gdk/gdkx.h>

extern char** environ;

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

constexpr const char* kTopBarPage = R"HTML(<!doctype html>
<html><body style="margin:0;background:#0d0f13">
<header id="bar" data-brindlemar-drag-region="true"
        style="position:fixed;top:0;left:0;right:0;height:44px;display:flex;align-items:center">
  <span id="title" style="margin-left:16px;color:#fff">BRINDLEMAR</span>
  <div style="margin-left:auto;display:flex;height:100%" onmousedown="event.stopPropagation()">
    <button id="min" style="width:46px" onclick="win('minimize')">_</button>
    <button id="max" style="width:46px" onclick="win('toggle_maximize')">o</button>
    <button id="close" style="width:46px" onclick="win('close')">x</button>
  </div>
</header>
<script>
  function win(cmd) {
    window.__BRINDLEMAR_POST__(JSON.stringify({cmd: 'plugin:window|' + cmd, args: {label: 'main'}}));
  }
</script>
</body></html>)HTML";

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Runs a tool to its end while the main loop keeps serving the window.
int run_serving(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  if (pid < 0) return -1;
  int status = 0;
  for (int i = 0; i < 400; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    testing::spin(25);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

template <typename F>
bool serve_until(F&& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 25) {
    if (done()) return true;
    testing::spin(25);
  }
  return done();
}

class UnderWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = testing::shared_app();
    ASSERT_NE(app_, nullptr) << "no display";
    GdkScreen* screen = gdk_screen_get_default();
    ASSERT_TRUE(GDK_IS_X11_SCREEN(screen));
    wm_ = spawn({"openbox", "--sm-disable"});
    ASSERT_GT(wm_, 0) << "openbox missing";
    ASSERT_TRUE(serve_until([&] {
      return std::string(gdk_x11_screen_get_window_manager_name(screen)) == "Openbox";
    })) << "the window manager did not start";

    context_ = generate_context();
    AppEnv env;
    env.runtime = std::make_shared<Runtime>(1, 2);
    CommandTable table;
    register_builtin_commands(table);
    registry_ = std::make_unique<CommandRegistry>(env, std::move(table));
    main_ = create_main_window(*context_.window("main"), data_dir_.path());
    plugins_.add("window", [this, inner = make_window_plugin([this] { return main_.window; })](
                               PluginCall call) {
      commands_.push_back(call.command);
      return inner(std::move(call));
    });
    bridge_ = std::make_unique<WebKitBridge>(main_.view, "main", context_, *registry_, plugins_,
                                             [](const std::string&) {});
    g_signal_connect(main_.window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) {
                       ++*static_cast<int*>(p);
                       return TRUE;  // the program hides instead; here it only counts
                     }),
                     &close_requests_);
    gtk_widget_show_all(GTK_WIDGET(main_.window));
    webkit_web_view_load_html(main_.view, kTopBarPage, "brindlemar-app://localhost/");
    ASSERT_TRUE(testing::wait_for_load(main_.view, 30));
    ASSERT_TRUE(serve_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main_.window)); }));
    testing::spin(300);
  }

  void TearDown() override {
    bridge_.reset();
    if (main_.window) gtk_widget_destroy(GTK_WIDGET(main_.window));
    if (registry_) registry_->env().runtime->stop();
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
  }

  // The screen position of a point of the page (CSS pixels from the view's top left corner).
  std::pair<int, int> on_screen(int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_.view)), &ox, &oy);
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(main_.view), &a);
    return {ox + a.x + x, oy + a.y + y};
  }
  std::pair<int, int> window_origin() {
    int x = 0, y = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(main_.window)), &x, &y);
    return {x, y};
  }
  // The origin once the window manager has stopped placing the window.
  std::pair<int, int> stable_origin() {
    auto seen = window_origin();
    for (int i = 0; i < 20; ++i) {
      testing::spin(300);
      const auto now = window_origin();
      if (now == seen) return now;
      seen = now;
    }
    return seen;
  }
  // The origin once the window stands about (dx, dy) from `from`: a busy machine's window manager
  // takes its time. Where it stands after 30 s otherwise.
  std::pair<int, int> origin_moved(std::pair<int, int> from, int dx, int dy) {
    serve_until(
        [&] {
          const auto o = window_origin();
          return std::abs(o.first - from.first - dx) <= 10 &&
                 std::abs(o.second - from.second - dy) <= 10;
        },
        30000);
    return window_origin();
  }
  // The page point of the element's centre.
  std::pair<int, int> centre_of(const std::string& id) {
    auto text =
        testing::eval(main_.view, "const r = document.getElementById('" + id +
                                      "').getBoundingClientRect(); return Math.round(r.left + "
                                      "r.width / 2) + ',' + Math.round(r.top + r.height / 2);");
    const auto comma = text->find(',');
    return {std::stoi(text->substr(0, comma)), std::stoi(text->substr(comma + 1))};
  }
  int click(const std::string& id, int repeat = 1) {
    auto [px, py] = centre_of(id);
    auto [x, y] = on_screen(px, py);
    return run_serving({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep",
                        "0.2", "click", "--repeat", std::to_string(repeat), "--delay", "120", "1"});
  }
  // The window manager's frame around the window, on the screen.
  GdkRectangle frame() {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(main_.window)), &r);
    return r;
  }
  int press_on_screen(const std::vector<std::string>& steps) {
    std::vector<std::string> args{"xdotool"};
    args.insert(args.end(), steps.begin(), steps.end());
    return run_serving(args);
  }
  bool iconified() {
    return (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(main_.window))) &
            GDK_WINDOW_STATE_ICONIFIED) != 0;
  }

  GtkApplication* app_ = nullptr;
  pid_t wm_ = -1;
  const brindlemar_lib::testing::TempDir data_dir_{"wm"};
  AppContext context_;
  std::unique_ptr<CommandRegistry> registry_;
  PluginHost plugins_;
  MainWindow main_;
  std::unique_ptr<WebKitBridge> bridge_;
  int close_requests_ = 0;
  std::vector<std::string> commands_;  // what reached the window plugin
};

// Mean brightness (0-255) of a strip of the screen, and its darkest-to-lightest pixel.
struct Strip {
  double mean = 0;
  int lightest = 0;
};
Strip strip_on_screen(int x, int y, int width, int height) {
  Strip s;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
  if (!shot) return {255, 255};
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  double sum = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const guchar* px = pixels + row * stride + col * channels;
      const int v = (px[0] + px[1] + px[2]) / 3;
      sum += v;
      s.lightest = std::max(s.lightest, v);
    }
  }
  g_object_unref(shot);
  s.mean = sum / (width * height);
  return s;
}

void save_screen(const GdkRectangle& r, const std::string& file) {
  if (GdkPixbuf* shot =
          gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height)) {
    gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

// The frame of the window manager is the one a user meets first: on the welcome screen, before
// any top bar exists, and in a window too narrow for the wide frame.
TEST_F(UnderWindowManager, SystemFrameMovesMaximizesMinimizesAndClosesOnEveryScreenAndWidth) {
  struct Case {
    const char* screen;
    bool interface;  // the real interface (its welcome screen), else the top-bar page
    int width;
    int height;
  };
  const Case cases[] = {
      {"welcome", true, 1240, 820},
      {"welcome", true, 420, 640},
      {"top-bar", false, 420, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.screen) + " at " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    if (gtk_window_is_maximized(main_.window)) gtk_window_unmaximize(main_.window);
    gtk_window_deiconify(main_.window);
    if (c.interface) {
      load_main_page(main_);
      ASSERT_TRUE(testing::wait_for_load(main_.view, 30));
      ASSERT_TRUE(serve_until(
          [&] {
            return testing::eval(
                       main_.view,
                       "return String(!!document.querySelector('[data-screen=welcome]'))") ==
                   "true";
          },
          15000))
          << "the welcome screen did not show";
    } else {
      webkit_web_view_load_html(main_.view, kTopBarPage, "brindlemar-app://localhost/");
      ASSERT_TRUE(testing::wait_for_load(main_.view, 30));
    }
    gtk_window_resize(main_.window, c.width, c.height);
    gtk_window_move(main_.window, 150, 60);
    ASSERT_TRUE(serve_until([&] {
      GtkAllocation a{};
      gtk_widget_get_allocation(GTK_WIDGET(main_.view), &a);
      const auto o = window_origin();
      return a.width == c.width && a.height == c.height && std::abs(o.first - 150) <= 12 &&
             std::abs(o.second - 60) <= 12;
    })) << "the window did not take its size and place";
    stable_origin();

    // The frame: a title bar above the page, thicker than the frame's sides.
    const GdkRectangle f = frame();
    const auto view = on_screen(0, 0);
    const int side = view.first - f.x, top = view.second - f.y;
    ASSERT_GT(top, side + 8) << "no title bar above the page: frame " << f.x << "," << f.y << " "
                             << f.width << "x" << f.height << ", page at " << view.first << ","
                             << view.second;
    // Beside the page only the frame's thin dark line (its bottom is the frame's grip bar): no
    // light band, a client-side shadow margin drawn opaque without a compositor; and the page's
    // own edges are the page's colour.
    ASSERT_GT(side, 0);
    const Strip around[] = {
        strip_on_screen(f.x, view.second + 60, side, c.height - 120),
        strip_on_screen(view.first + c.width, view.second + 60, side, c.height - 120),
    };
    const Strip inside[] = {
        strip_on_screen(view.first, view.second + 60, 6, c.height - 120),
        strip_on_screen(view.first + c.width - 6, view.second + 60, 6, c.height - 120),
        strip_on_screen(view.first + 60, view.second + c.height - 6, c.width - 120, 6),
    };
    for (const Strip& s : around) EXPECT_LT(s.mean, 128) << "a light band around the page";
    for (const Strip& s : inside) EXPECT_LT(s.lightest, 128) << "a light edge inside the page";
    testing::spin(1500);  // the page's entrance animation, for the picture only
    save_screen(f,
                std::string("window-frame-") + c.screen + "-" + std::to_string(c.width) + ".png");

    // Places on the title bar as it is now: the label's middle, and the buttons at its right end
    // (iconify, maximize, close, each as wide as the bar is high less the frame's side).
    const auto bar_point = [&](int from_right) {
      const GdkRectangle now = frame();
      const auto page = on_screen(0, 0);
      const int edge = page.first - now.x, bar = page.second - now.y, button = bar - edge;
      const int x = from_right < 0 ? now.x + now.width / 3
                                   : now.x + now.width - edge - button * from_right - button / 2;
      return std::pair(std::to_string(x), std::to_string(now.y + bar / 2));
    };
    constexpr int kLabel = -1, kClose = 0, kMaximize = 1, kIconify = 2;
    const auto click_bar = [&](int place, int clicks = 1) {
      const auto [x, y] = bar_point(place);
      return press_on_screen({"mousemove", x, y, "sleep", "0.2", "click", "--repeat",
                              std::to_string(clicks), "--delay", "120", "1"});
    };

    // Move: a drag of the title bar.
    const auto before = window_origin();
    const auto [lx, ly] = bar_point(kLabel);
    const int x0 = std::stoi(lx), y0 = std::stoi(ly);
    ASSERT_EQ(press_on_screen({"mousemove",
                               lx,
                               ly,
                               "sleep",
                               "0.2",
                               "mousedown",
                               "1",
                               "sleep",
                               "0.3",
                               "mousemove",
                               std::to_string(x0 + 30),
                               std::to_string(y0 + 10),
                               "sleep",
                               "0.2",
                               "mousemove",
                               std::to_string(x0 + 80),
                               std::to_string(y0 + 40),
                               "sleep",
                               "0.3",
                               "mouseup",
                               "1"}),
              0);
    const auto after = origin_moved(before, 80, 40);
    EXPECT_NEAR(after.first - before.first, 80, 10);
    EXPECT_NEAR(after.second - before.second, 40, 10);

    // Maximize by a double click on the title bar, back by its maximize button.
    ASSERT_EQ(click_bar(kLabel, 2), 0);
    EXPECT_TRUE(serve_until([&] { return gtk_window_is_maximized(main_.window); }))
        << "a double click on the title bar did not maximize";
    testing::spin(500);
    ASSERT_EQ(click_bar(kMaximize), 0);
    EXPECT_TRUE(serve_until([&] { return !gtk_window_is_maximized(main_.window); }))
        << "the maximize button did not restore";
    testing::spin(500);

    // Minimize through its button; close through the close button.
    ASSERT_EQ(click_bar(kIconify), 0);
    EXPECT_TRUE(serve_until([&] { return iconified(); })) << "the iconify button did not minimize";
    gtk_window_deiconify(main_.window);
    gtk_window_present(main_.window);
    ASSERT_TRUE(serve_until([&] { return !iconified(); }));
    testing::spin(500);
    const int closes = close_requests_;
    ASSERT_EQ(click_bar(kClose), 0);
    EXPECT_TRUE(serve_until([&] { return close_requests_ == closes + 1; }))
        << "the close button did not ask the window to close";
  }
}

TEST_F(UnderWindowManager, TopBarMovesAndMaximizesTheWindowAndItsButtonsActOnIt) {
  // A drag of the empty part of the top bar moves the window.
  // A known place first, away from the edges, once the window manager has placed it.
  gtk_window_move(main_.window, 200, 100);
  ASSERT_TRUE(serve_until([&] {
    const auto o = window_origin();
    return std::abs(o.first - 200) <= 12 && std::abs(o.second - 100) <= 12;
  })) << window_origin().first
      << "," << window_origin().second;
  const auto before = stable_origin();
  auto [x, y] = on_screen(300, 20);
  ASSERT_EQ(run_serving({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep",
                         "0.2", "mousedown", "1"}),
            0);
  // The page hands the press to the window manager through the bridge: the pointer moves once
  // the drag has begun.
  ASSERT_TRUE(serve_until(
      [&] { return std::ranges::find(commands_, "start_dragging") != commands_.end(); }, 30000))
      << "the press did not start a drag; commands: " << ::testing::PrintToString(commands_);
  testing::spin(300);
  ASSERT_EQ(run_serving({"xdotool", "mousemove", std::to_string(x - 40), std::to_string(y - 15),
                         "sleep", "0.2", "mousemove", std::to_string(x - 100),
                         std::to_string(y - 40), "sleep", "0.3", "mouseup", "1"}),
            0);
  const auto after = origin_moved(before, -100, -40);
  ASSERT_NE(after, before) << "the window did not move; commands: "
                           << ::testing::PrintToString(commands_);
  // Up and to the left, away from the screen edges the window manager snaps to.
  EXPECT_NEAR(after.first - before.first, -100, 10);
  EXPECT_NEAR(after.second - before.second, -40, 10);

  // A drag that starts on the title text does not.
  auto [tx, ty] = centre_of("title");
  auto [sx, sy] = on_screen(tx, ty);
  ASSERT_EQ(
      run_serving({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.2",
                   "mousedown", "1", "sleep", "0.2", "mousemove", std::to_string(sx + 80),
                   std::to_string(sy + 80), "sleep", "0.2", "mouseup", "1"}),
      0);
  EXPECT_EQ(stable_origin(), after);

  // A double press on the bar maximizes, a second one restores.
  auto [bx, by] = on_screen(300, 20);
  for (bool maximized : {true, false}) {
    ASSERT_EQ(run_serving({"xdotool", "mousemove", std::to_string(bx), std::to_string(by), "sleep",
                           "0.2", "click", "--repeat", "2", "--delay", "120", "1"}),
              0);
    EXPECT_TRUE(serve_until([&] { return gtk_window_is_maximized(main_.window) == maximized; }))
        << "maximized " << maximized << "; commands: " << ::testing::PrintToString(commands_);
    testing::spin(700);  // the new size is laid out before the next press
    std::tie(bx, by) = on_screen(300, 20);
  }

  // The buttons: maximize toggles, minimize iconifies, close asks the window to close. The page
  // lays out anew after each change of size before the next button is looked up.
  const auto settle = [] { testing::spin(700); };
  settle();
  ASSERT_EQ(click("max"), 0);
  EXPECT_TRUE(serve_until([&] { return gtk_window_is_maximized(main_.window); }));
  settle();
  ASSERT_EQ(click("max"), 0);
  EXPECT_TRUE(serve_until([&] { return !gtk_window_is_maximized(main_.window); }));
  settle();
  ASSERT_EQ(click("close"), 0);
  EXPECT_TRUE(serve_until([&] { return close_requests_ == 1; }));
  ASSERT_EQ(click("min"), 0);
  EXPECT_TRUE(serve_until([&] { return iconified(); }));
}

}  // namespace
}  // namespace brindlemar_lib::shell
