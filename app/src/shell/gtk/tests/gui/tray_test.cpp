// The tray as a status notifier host sees it: a fake StatusNotifierWatcher on the session bus
// takes the indicator's registration, and the test reads and clicks its exported dbusmenu.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/run_handlers.h"
#include "lib/tray_setup.h"
#include "proxy/system_proxy.h"
#include "proxy/tests/fake_networksetup.h"
#include "registry/registry.h"
#include "shell/application.h"
#include "shell/gtk/app_events.h"
#include "shell/gtk/indicator_tray.h"
#include "sys/child_process.h"
#include "testing/process_state.h"
#include "tray/tray_menu.h"
#include "tun/tun.h"
#include "xray/state.h"

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable; ExitPath copies it for its child.
extern char** environ;

namespace brindlemar_lib::shell {
namespace {

namespace fs = std::filesystem;

// Parsed by FakeWatcher::start, which registers the one interface in it. The signals are declared
// for completeness of the interface; the fake emits neither of them.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Iterates the main context until `done` or the (generous) limit; answers `done()`.
bool wait_until(const std::function<bool()>& done, int seconds = 30) {
  // A steady clock keeps the limit right when the wall clock is changed during a run.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    // The iteration does not block, since a blocking one could sleep past the limit when no event
    // comes. The 5 ms pause applies only when nothing was dispatched.
    if (!g_main_context_iteration(nullptr, false)) g_usleep(5000);
  }
  // Asked once more after the loop, so a condition met by the last iteration still counts. `done`
  // therefore runs at least twice and must give the same answer again once it is true.
  return done();
}

// Where a tray item can be reached: the bus name to call and the object path of the item there.
struct Registration {
  std::string bus_name;
  std::string path;
};

// The session bus's one status notifier watcher for this process.
class FakeWatcher {
 public:
  // Exports the object before asking for the name, so a client that reacts to the name's
  // appearance already finds the object. Answers false without a session bus or when the name is
  // not obtained in time.
  bool start() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Without flags the request queues behind a present owner. On a desktop whose own watcher
    // keeps the name, the callback does not come and start() answers false after the 30 seconds of
    // wait_until.
    g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer self) {
          static_cast<FakeWatcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    // The name callback is delivered through the main context, so the wait has to iterate it.
    return wait_until([this] { return owned_; });
  }

  GDBusConnection* bus() const { return bus_; }
  const std::vector<Registration>& items() const { return items_; }

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const char* service = nullptr;
      // "&s" lends a pointer into `params`; the strings of the Registration copy it before the
      // call ends.
      g_variant_get(params, "(&s)", &service);
      // The argument is either the item's object path (on the sender) or a bus name.
      if (service[0] == '/') {
        // For example, "/a/b" from sender ":1.42" is recorded as {":1.42", "/a/b"}, while the
        // argument ":1.42" gives {":1.42", "/StatusNotifierItem"}.
        self->items_.push_back({sender, service});
      } else {
        self->items_.push_back({service, "/StatusNotifierItem"});
      }
    }
    // Both methods are answered with an empty result, a host's registration included; a caller
    // left without an answer would wait for its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                   const char* name, GError**, gpointer) {
    // Tells items that a host is there to show them. The list of registered items falls through to
    // the empty array below, whatever has registered; tests read items() instead.
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(true);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
  // Grows in order of arrival and is not trimmed, so a test notes the size, starts a tray, waits
  // for a larger size and takes back().
  std::vector<Registration> items_;
};

FakeWatcher& watcher() {
  // Created at the first use and not deleted, because the bus registrations hold a plain pointer
  // to it for the rest of the process.
  static FakeWatcher* w = [] {
    auto* created = new FakeWatcher;
    EXPECT_TRUE(created->start()) << "cannot own org.kde.StatusNotifierWatcher";
    return created;
  }();
  return *w;
}

// One D-Bus call, answered while the main context keeps serving (the tray may be ours).
GVariant* call(const std::string& dest, const std::string& path, const char* iface,
               const char* method, GVariant* params, const char* reply_type) {
  struct State {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } state;
  // The 10 second limit of the call is shorter than the 30 seconds of wait_until below. The
  // callback, which writes to `state` on this stack frame, has thus normally run before the frame
  // ends. A reply of another type than `reply_type` arrives as an error.
  g_dbus_connection_call(
      watcher().bus(), dest.c_str(), path.c_str(), iface, method, params,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* s = static_cast<State*>(p);
        GError* error = nullptr;
        s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) s->error = error->message;
        g_clear_error(&error);
        s->done = true;
      },
      &state);
  wait_until([&] { return state.done; });
  EXPECT_TRUE(state.reply) << method << ": " << state.error;
  // The caller owns the reply and must unref it. It is null when the call failed, which has by
  // then been reported as a test failure.
  return state.reply;
}

// The defaults matter: they stand for properties that the menu leaves out of its answer.
struct MenuEntry {
  int id = 0;
  std::string type;  // "separator" or ""
  std::string label;
  bool enabled = true;
  // Compares the id too, so lists are passed through without_ids before they are held against an
  // expected layout.
  bool operator==(const MenuEntry&) const = default;
};

// Lets gtest print readable entries when two layouts differ; the id is left out.
std::ostream& operator<<(std::ostream& out, const MenuEntry& e) {
  return out << "{" << e.type << " '" << e.label << "' " << (e.enabled ? "on" : "off") << "}";
}

// A client of one item's menu. The constructor asks the item for the path of its menu object and
// the other methods call that object afresh, so nothing read earlier is reused. After a failed
// lookup the path stays empty and valid() is false.
class ExportedMenu {
 public:
  explicit ExportedMenu(const Registration& item) : bus_name_(item.bus_name) {
    GVariant* reply = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    path_ = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  // The top-level entries of the layout, in order.
  std::vector<MenuEntry> layout() const {
    std::vector<MenuEntry> entries;
    // Parent 0 is the root, depth -1 means the whole tree, and the empty name list asks for all
    // properties. The reply holds a revision and the root node, itself a triple of id, properties
    // and children.
    GVariant* reply =
        call(bus_name_, path_, "com.canonical.dbusmenu", "GetLayout",
             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return entries;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Children travel as an array of variants, so each one has to be unwrapped before its triple
      // can be read.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry entry;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
      const char* text = nullptr;
      // A failed lookup leaves the field as it was: an entry without "enabled" counts as enabled,
      // and one without "type" as an ordinary item.
      if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
      if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
      // The lookup writes a gboolean, which is an int, so it needs a variable of that type rather
      // than the one-byte bool of the entry.
      gboolean enabled = true;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
      entries.push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  // Reads the layout anew and answers the first entry with exactly this label, so it must be given
  // the text shown at that moment.
  std::optional<int> id_of(const std::string& label) const {
    for (const auto& e : layout()) {
      if (e.label == label) return e.id;
    }
    return std::nullopt;
  }

  // Returns once the menu's side has answered the call. What the click sets off may follow later,
  // so tests wait for its effect.
  void click(int id) const {
    GVariant* reply =
        call(bus_name_, path_, "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (reply) g_variant_unref(reply);
  }

  bool valid() const { return !path_.empty(); }

 private:
  std::string bus_name_;
  std::string path_;
};

struct RecordingEmitter final : EventEmitter {
  void emit(std::string_view event, const brindlemar::Json& payload) override {
    // The name is copied because a string_view need not outlive the call.
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, brindlemar::Json>> events;
};

struct FakeApp final : AppHandle {
  MainWindowOps* main_window() override { return nullptr; }
  // Records the request instead of ending the test process.
  void exit(int code) override { exits.push_back(code); }
  std::vector<int> exits;
};

// The shell as the setup step reaches it, over an application handle; its tray is the real GTK
// back end.
struct TrayShell final : Shell {
  // Keeps a reference only, so the handle must outlive the shell; the fixture and the child below
  // both declare the handle first.
  explicit TrayShell(AppHandle& handle) : app(handle) {}
  std::expected<void, std::string> add_plugin(std::string, PluginHandler) override { return {}; }
  bool fit_main_window() override { return false; }
  std::expected<void, std::string> build_tray(const TrayOptions& options) override {
    return build_indicator_tray(options);
  }
  void emit(std::string_view, const Json&) override {}
  void quit() override { app.exit(0); }
  bool add_main_window_listener(WindowEventHandler) override { return false; }
  MainWindowOps* main_window() override { return app.main_window(); }
  void exit(int code) override { app.exit(code); }
  AppHandle& app;
};

// The layout the tray's own menu table describes, with ids of 0 because the exported ones are not
// known beforehand.
std::vector<MenuEntry> initial_layout() {
  std::vector<MenuEntry> expected;
  for (const auto& entry : tray::tray_menu()) {
    expected.push_back(entry.separator ? MenuEntry{0, "separator", "", true}
                                       : MenuEntry{0, "", std::string(entry.text), entry.enabled});
  }
  return expected;
}

std::vector<MenuEntry> without_ids(std::vector<MenuEntry> entries) {
  for (auto& e : entries) e.id = 0;
  return entries;
}

// One tray serves the whole suite, since it is set up per suite and not per case. A case that
// changes labels puts them back, and one that counts events clears them first.
class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The watcher has to own its name before the tray is built, so that the indicator finds
    // something to register with.
    watcher();
    // Not deleted: setup_tray gets a reference to it, and the tray stays up after the last case.
    env_ = new AppEnv;
    emitter_ = std::make_shared<RecordingEmitter>();
    env_->events = emitter_;
    // The process id keeps test programs running at the same time out of each other's icon folder.
    icon_dir_ = fs::temp_directory_path() / ("bm-tray-icon-" + std::to_string(getpid()));
    // Counted before the tray is built, because registration arrives over the bus some time after
    // setup_tray has returned.
    const std::size_t before = watcher().items().size();
    auto built = setup_tray(shell_, *env_, icon_dir_);
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(wait_until([&] { return watcher().items().size() > before; }))
        << "the indicator never registered with the watcher";
    item_ = watcher().items().back();
  }
  static void TearDownTestSuite() { fs::remove_all(icon_dir_); }

  static inline FakeApp app_;
  static inline TrayShell shell_{app_};
  static inline AppEnv* env_ = nullptr;
  static inline std::shared_ptr<RecordingEmitter> emitter_;
  static inline fs::path icon_dir_;
  static inline Registration item_;
};

TEST_F(TrayTest, ExportsTheEightEntriesAndTheIcon) {
  ExportedMenu menu(item_);
  ASSERT_TRUE(menu.valid());
  EXPECT_EQ(without_ids(menu.layout()), initial_layout());

  // The host reads the icon by name from the theme folder the item names.
  GVariant* reply = call(item_.bus_name, item_.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconName"), "(v)");
  ASSERT_TRUE(reply);
  GVariant* name = nullptr;
  g_variant_get(reply, "(v)", &name);
  // The item gives a bare icon name; the file in the theme folder carries the extension.
  const fs::path icon = icon_dir_ / (std::string(g_variant_get_string(name, nullptr)) + ".png");
  g_variant_unref(name);
  g_variant_unref(reply);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), &error);
  ASSERT_TRUE(pixbuf) << icon << ": " << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 128);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 128);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  g_object_unref(pixbuf);
}

// The host names the item by its title; without one it shows the bare id "com.brindlemar.app".
TEST_F(TrayTest, TheHostShowsTheProductNameNotTheId) {
  GVariant* reply = call(item_.bus_name, item_.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"), "(v)");
  ASSERT_TRUE(reply);
  GVariant* title = nullptr;
  g_variant_get(reply, "(v)", &title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "BRINDLEMAR");
  g_variant_unref(title);
  g_variant_unref(reply);
}

TEST_F(TrayTest, UpdateTrayChangesTheFourLabelsAndKeepsTheFlags) {
  CommandTable table;
  tray::register_commands(table);
  CommandRegistry registry(*env_, std::move(table));
  const brindlemar::Json args = {{"status", "🟢  Защищено"},
                                 {"server", "Нидерланды_1"},
                                 {"speed", "↓ 12 KB/s   ↑ 3 KB/s"},
                                 {"toggleLabel", "Отключиться"}};
  std::optional<Answer> answer;
  ASSERT_TRUE(
      dispatch_command(registry, "update_tray", args, Responder([&](Answer a) { answer = a; })));
  // Checked straight after the dispatch, so the command has to respond before dispatch_command
  // returns.
  EXPECT_EQ(answer, Answer(brindlemar::Json(nullptr)));

  std::vector<MenuEntry> expected = initial_layout();
  // The four arguments land on entries 0, 1, 2 and 4. Everything else in `expected`, the enabled
  // flags included, stays as in the menu table.
  expected[0].label = "🟢  Защищено";
  expected[1].label = "Нидерланды_1";
  expected[2].label = "↓ 12 KB/s   ↑ 3 KB/s";
  expected[4].label = "Отключиться";
  ExportedMenu menu(item_);
  std::vector<MenuEntry> seen;
  // Polls because the exported menu may follow the labels with a delay. `seen` keeps the last
  // layout read, so the comparison below can print the difference.
  EXPECT_TRUE(wait_until([&] { return (seen = without_ids(menu.layout())) == expected; }, 10));
  EXPECT_EQ(seen, expected);

  // Back to the first texts for the other tests.
  brindlemar::Json reset;
  const auto first = tray::tray_menu();
  // The next case finds its entries by these first texts and would get no ids if the changed ones
  // stayed.
  reset = {{"status", first[0].text},
           {"server", first[1].text},
           {"speed", first[2].text},
           {"toggleLabel", first[4].text}};
  dispatch_command(registry, "update_tray", reset, Responder([](Answer) {}));
}

TEST_F(TrayTest, ToggleTwiceEmitsTwiceAndQuitAsksForExitZero) {
  ExportedMenu menu(item_);
  const auto toggle = menu.id_of(std::string(tray::tray_menu()[4].text));
  const auto quit = menu.id_of("Выйти");
  const auto status = menu.id_of(std::string(tray::tray_menu()[0].text));
  ASSERT_TRUE(toggle && quit && status);
  // The emitter is shared by the suite, so events of earlier cases must not count here.
  emitter_->events.clear();
  menu.click(*toggle);
  menu.click(*toggle);
  // A disabled item does nothing when clicked.
  menu.click(*status);
  ASSERT_TRUE(wait_until([&] { return emitter_->events.size() >= 2; }, 10));
  for (const auto& [event, payload] : emitter_->events) {
    EXPECT_EQ(event, "tray://toggle");
    EXPECT_TRUE(payload.is_null());
  }
  // Clicked last on purpose of order: the quit request arriving shows that the earlier clicks have
  // had their turn as well.
  menu.click(*quit);
  ASSERT_TRUE(wait_until([&] { return !app_.exits.empty(); }, 10));
  EXPECT_EQ(app_.exits, std::vector<int>{0});
  // Repeated after the quit: an event from the disabled entry that came in after the first wait
  // would make this 3.
  EXPECT_EQ(emitter_->events.size(), 2u);
}

// Closing the window hides it and keeps its page; showing it again finds the same page.
TEST(MainWindowClose, CloseThenShowKeepsThePageState) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The rule under test is the program's own on_main_window_event; the test only supplies a plain
  // window around a web view.
  connect_window_events(GTK_WINDOW(window), [](MainWindowOps& ops, WindowEvent event) {
    return on_main_window_event(ops, event);
  });
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<html><body>page</body></html>", "about:blank");
  ASSERT_TRUE(wait_until([&] { return loaded; }, 60));

  // Answers the script's text, or an empty string when the script throws or does not finish within
  // wait_until's limit.
  auto eval = [view](const char* body) {
    struct State {
      bool done = false;
      std::string text;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer p) {
          auto* s = static_cast<State*>(p);
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            char* text = jsc_value_to_string(value);
            s->text = text;
            g_free(text);
            g_object_unref(value);
          }
          s->done = true;
        },
        &state);
    wait_until([&] { return state.done; });
    return state.text;
  };
  // One mark lives in the script's memory and one in the document, and a reload would lose both.
  EXPECT_EQ(eval("window.counter = 41; document.body.dataset.mark = 'kept'; return 'set'"), "set");

  // Asks for closing as the title bar's button does. GTK handles the request later from the main
  // loop, and would destroy the window if no handler stopped it.
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(wait_until([&] { return !gtk_widget_get_visible(window); }, 10))
      << "closing hides the window";

  GtkMainWindow ops(GTK_WINDOW(window));
  ops.show();
  ops.focus();
  EXPECT_TRUE(gtk_widget_get_visible(window));
  // The kept page counts 41 up to 42 and appends its mark. A reloaded page would answer
  // "NaNundefined".
  EXPECT_EQ(eval("return String(++window.counter) + document.body.dataset.mark"), "42kept");
  gtk_widget_destroy(window);
}

// The exit path in a process of its own: the child runs a tray with running children, a
// remembered proxy service and a TUN lock; the parent quits it through the tray or SIGTERM.
constexpr const char* kChildVar = "BM_TRAY_EXIT_CHILD";

TEST(TrayExitInProcess, App) {
  // The variable names the folder shared with the parent. Started without it, the case has nothing
  // to work on and skips.
  const char* dir_text = std::getenv(kChildVar);
  if (!dir_text) GTEST_SKIP() << "runs only as the child of ExitPath";
  const fs::path dir = dir_text;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkApplication* gapp = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(gapp), nullptr, nullptr));
  // The application has no window, so without this hold g_application_run would return at once.
  g_application_hold(G_APPLICATION(gapp));

  AppEnv env;
  // Tools are looked up in the shared folder, where the parent's fake networksetup stands.
  env.tools = sys::ToolPath(dir);
  env.platform = sys::Platform::macos;  // the fake is networksetup
  env.temp_dir = dir / "tmp";
  env.data_dir = dir / "tmp";  // no runtime folder here: the lock lives in the data folder
  // Names the service whose proxies the exit has to turn off; the parent expects calls for exactly
  // this one.
  env.states->manage<proxy::ProxyMemory>().remember("Wi-Fi");
  std::ofstream pids(dir / "pids");
  auto& core = env.states->manage<xray::XrayState>();
  auto& korvantide = env.states->manage<xray::KorvantideState>();
  for (auto* slot : {&core.child, &korvantide.child}) {
    // Ten minutes outlast the parent's waits, so a sleeper found gone was ended by the exit and
    // did not simply finish.
    auto spawned = sys::Command("/bin/sleep").arg("600").spawn();
    ASSERT_TRUE(spawned) << spawned.error();
    // The pid is noted first, because the child object is moved into its slot on the next line.
    pids << spawned->second.pid() << "\n";
    slot->put(std::move(spawned->second));
  }
  // Closed before "ready" appears, so the parent gets a complete list. The _exit at the end would
  // not write out what is still buffered.
  pids.close();

  // The callback needs the handle that is being constructed with it, so it goes through a pointer
  // filled in right after. No event may be raised in between.
  GtkAppHandle* handle_ptr = nullptr;
  GtkAppHandle handle(gapp, [&](RunEvent event) { on_run_event(*handle_ptr, env, event); });
  handle_ptr = &handle;
  TrayShell shell(handle);
  auto built = setup_tray(shell, env, dir / "icon");
  ASSERT_TRUE(built) << built.error();
  // SIGTERM takes the same route as the menu's quit entry: both end in handle.exit(0).
  install_exit_signals([&handle] { handle.exit(0); });
  // GApplication complains when it is activated without a handler, so an empty one is connected.
  g_signal_connect(gapp, "activate", G_CALLBACK(+[](GApplication*, gpointer) {}), nullptr);
  // Written after the signal handling is in place; a SIGTERM sent earlier would kill the process
  // by default instead of ending it in order.
  std::ofstream(dir / "ready") << "1";
  g_application_run(G_APPLICATION(gapp), 0, nullptr);
  // The loop has ended, so the last event is delivered by hand, before the process goes away.
  on_run_event(handle, env, RunEvent::exit);
  // _exit runs no destructors and flushes nothing, hence the flush. What the parent finds cleaned
  // up was therefore done by the exit events and not by objects going out of scope. A failed
  // assertion above returns to gtest instead, which gives a non-zero status.
  std::fflush(nullptr);
  _exit(handle.exit_code());
}

// The state of pid as the kernel reports it; 'X' once it is gone.
char state_or_gone(pid_t pid) {
  return brindlemar_lib::testing::process_state(pid).value_or('X');
}

class ExitPath : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitPath, EndsTheChildrenTurnsTheProxyOffAndDropsTheLock) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const bool by_signal = std::string(GetParam()) == "sigterm";
  proxy::testing::FakeNetworksetup fake;
  // All three proxies start out enabled on the one service, so the exit has something to turn off.
  fake.set_state({{"services", {proxy::testing::service("Wi-Fi", "en0")}},
                  {"proxies",
                   {{"Wi-Fi",
                     {{"socks", proxy::testing::proxy(true, "127.0.0.1", "10808")},
                      {"web", proxy::testing::proxy(true, "127.0.0.1", "10809")},
                      {"secure", proxy::testing::proxy(true, "127.0.0.1", "10809")}}}}}});
  fs::create_directories(fake.dir() / "tmp");
  const fs::path lock = tun::lock_path(fake.dir() / "tmp");
  // The parent puts the lock file there itself, so no tunnel has to run for the child's exit to
  // have one to remove.
  std::ofstream(lock) << "1\n";

  const std::size_t registered = watcher().items().size();
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.push_back(std::string(kChildVar) + "=" + fake.dir().string());
  std::vector<char*> envp;
  // Pointers are taken only after the last push_back, since a growing vector moves its strings and
  // would leave earlier pointers dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=TrayExitInProcess.App";
  // Without this switch the test program's main excludes every "...InProcess" suite, and the child
  // would run nothing.
  std::string own = "--own-process";
  char* argv[] = {exe.data(), filter.data(), own.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  int status = 0;
  bool ended = false;
  // `ended` remembers the success: wait_until asks again after the loop, and a second waitpid for
  // a reaped child fails.
  auto reaped = [&] { return ended || (ended = waitpid(child, &status, WNOHANG) == child); };
  ASSERT_TRUE(wait_until([&] { return fs::exists(fake.dir() / "ready"); }, 60));
  if (by_signal) {
    ASSERT_EQ(kill(child, SIGTERM), 0);
  } else {
    // "ready" does not tell that the indicator has registered, so the menu route waits for a new
    // item; the signal route needs none.
    ASSERT_TRUE(wait_until([&] { return watcher().items().size() > registered; }));
    ExportedMenu menu(watcher().items().back());
    const auto quit = menu.id_of("Выйти");
    ASSERT_TRUE(quit);
    menu.click(*quit);
  }
  ASSERT_TRUE(wait_until(reaped, 60)) << "the program did not exit";
  // Tells an orderly exit from a death by SIGTERM itself, which would leave no exit status to
  // read.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream pids(fake.dir() / "pids");
  int children = 0;
  for (pid_t pid; pids >> pid; ++children) {
    const char state = state_or_gone(pid);
    // A killed process stays a zombie until it is reaped, so 'Z' counts as ended just like one
    // that is gone.
    EXPECT_TRUE(state == 'X' || state == 'Z') << "child " << pid << " still runs: " << state;
  }
  EXPECT_EQ(children, 2) << "the core and the korvantide child";
  std::vector<std::vector<std::string>> offs;
  for (const auto& c : fake.calls()) {
    // The fake records other calls too; only the three-word ones ending in "off" matter here.
    if (c.size() == 3 && c[2] == "off") offs.push_back(c);
  }
  const std::vector<std::vector<std::string>> expected = {
      {"-setsocksfirewallproxystate", "Wi-Fi", "off"},
      {"-setwebproxystate", "Wi-Fi", "off"},
      {"-setsecurewebproxystate", "Wi-Fi", "off"},
  };
  // Compares order and number as well: socks, web, then secure web, once each.
  EXPECT_EQ(offs, expected);
  EXPECT_FALSE(fs::exists(lock));
}

// "sigterm" selects the signal; any other value takes the route through the tray menu.
INSTANTIATE_TEST_SUITE_P(QuitAndSigterm, ExitPath, ::testing::Values("quit", "sigterm"));

}  // namespace
}  // namespace brindlemar_lib::shell
