/*
 * Implements the shell's engine on GTK and WebKit. run creates the application and routes its
 * signals into events_, and windows are opened on that same application, so open_window and quit
 * need run to have begun. Each window holds the application from its construction until its
 * destroy signal, whose handler first lets the caller drop the window object and then releases the
 * hold.
 */
#include "shell/gtk/engine.h"

#include <gtk/gtk.h>

#include "shell/gtk/app_events.h"
#include "shell/gtk/indicator_tray.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/platform_plugins.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/webkit_bridge.h"
#include "shell/gtk/webkit_frame_probe.h"

namespace brindlemar_lib::shell {

namespace {

// The window `main` with its WebKit view and the view's bridge. The application is held while
// the window exists.
class GtkEngineWindow final : public EngineWindow {
 public:
  // Members are initialised in the order they are declared, so main_ has to stay ahead of ops_,
  // which takes its window. The page is not requested here but in load_and_show, after the probe
  // and the bridge are attached.
  GtkEngineWindow(GApplication* app, const WindowSpec& spec, std::function<void()> on_closed)
      : app_(app),
        main_(create_main_window(*spec.config, spec.webview_data_dir, spec.icon_files,
                                 spec.automation_name)),
        ops_(main_.window),
        on_closed_(std::move(on_closed)) {
    if (spec.frame_probe) add_frame_probe(main_.view, *spec.frame_probe);
    bridge_ = std::make_unique<WebKitBridge>(main_.view, spec.label, *spec.context, *spec.registry,
                                             *spec.plugins, spec.open_external);
    // Paired with the release in on_destroy; without the hold the loop could end while the window
    // is open.
    g_application_hold(app_);
    destroy_handler_ = g_signal_connect(main_.window, "destroy", G_CALLBACK(on_destroy), this);
  }

  ~GtkEngineWindow() override {
    bridge_.reset();
    // A handler that is still connected means the window has not been destroyed, and it must not
    // call back into this object later. After on_destroy the id is 0 and the window is left alone.
    if (destroy_handler_ != 0) g_signal_handler_disconnect(main_.window, destroy_handler_);
  }

  GtkEngineWindow(const GtkEngineWindow&) = delete;
  GtkEngineWindow& operator=(const GtkEngineWindow&) = delete;

  GtkWindow* gtk_window() const { return main_.window; }
  WebKitWebView* view() const { return main_.view; }

  Bridge& bridge() override { return bridge_->bridge(); }
  void fit(const WindowConfig& config) override { fit_window(main_.window, config); }
  void add_listener(WindowEventHandler handler) override {
    connect_window_events(main_.window, std::move(handler));
  }
  void load_and_show() override {
    load_main_page(main_);
    gtk_widget_show_all(GTK_WIDGET(main_.window));
    // Sends the buffered requests to the display at once instead of waiting for the main loop to
    // do so.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(main_.window)));
  }

  void show() override { ops_.show(); }
  void focus() override { ops_.focus(); }
  void unminimize() override { ops_.unminimize(); }
  void hide() override { ops_.hide(); }

 private:
  // The window is going: the shell drops this object in `on_closed`, then the application may
  // end.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkEngineWindow*>(data);
    // The caller usually deletes this object inside on_closed, so the id is cleared first to keep
    // the destructor from disconnecting on a dying window.
    self->destroy_handler_ = 0;
    GApplication* app = self->app_;
    // The application pointer and the callback are moved to locals because self may be gone once
    // the callback runs, and a function must not be destroyed during its own call.
    const auto on_closed = std::move(self->on_closed_);
    if (on_closed) {
      on_closed();
    }
    // Comes last, since dropping the final hold lets the loop end.
    g_application_release(app);
  }

  GApplication* app_;
  MainWindow main_;
  GtkMainWindow ops_;
  std::function<void()> on_closed_;
  std::unique_ptr<WebKitBridge> bridge_;
  gulong destroy_handler_ = 0;
};

// A null window stays null through the cast, which the checks in window_plugin rely on.
GtkEngineWindow* gtk_window_of(EngineWindow* window) {
  // The only windows this engine opens.
  return static_cast<GtkEngineWindow*>(window);
}

}  // namespace

GtkEngine::~GtkEngine() {
  if (app_) g_object_unref(app_);
}

int GtkEngine::run(int argc, char** argv, const std::string& application_id, EngineEvents events) {
  app_ = new_single_instance(application_id);
  // Set before the loop starts, as the handlers below reach the callbacks through this member.
  events_ = std::move(events);
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<GtkEngine*>(self)->events_.activate();
                   }),
                   this);
  g_signal_connect(app_, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer self) {
                     std::vector<std::string> uris;
                     for (gint i = 0; i < count; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       // Copies the text, so GLib's string can be freed right after.
                       if (uri) uris.emplace_back(uri);
                       g_free(uri);
                     }
                     static_cast<GtkEngine*>(self)->events_.open(uris);
                   }),
                   this);
  // These signal sources are not removed when run returns, so the engine must live as long as the
  // main loop can still turn.
  install_exit_signals([this] { events_.exit_signal(); });
  return g_application_run(app_, argc, argv);
}

void GtkEngine::quit() {
  g_application_quit(app_);
}

std::unique_ptr<EngineWindow> GtkEngine::open_window(const WindowSpec& spec,
                                                     std::function<void()> on_closed) {
  return std::make_unique<GtkEngineWindow>(app_, spec, std::move(on_closed));
}

PluginHandler GtkEngine::window_plugin(std::function<EngineWindow*()> current,
                                       std::filesystem::path first_frame_file) {
  // Both lambdas ask for the current window on each call instead of keeping a pointer, so the
  // plugin gets null after a window closes and finds a new one if it is opened.
  return make_window_plugin(
      [current] {
        GtkEngineWindow* window = gtk_window_of(current());
        return window ? window->gtk_window() : nullptr;
      },
      [current] {
        GtkEngineWindow* window = gtk_window_of(current());
        return window ? window->view() : nullptr;
      },
      std::move(first_frame_file));
}

std::expected<void, std::string> GtkEngine::build_tray(const TrayOptions& options) {
  return build_indicator_tray(options);
}

void GtkEngine::open_external(const std::string& url) {
  open_with_default_handler(url);
}

int run_shell(int argc, char** argv, ShellConfig config) {
  // Lives on this frame and thus outlasts run_shell_on, as that function requires.
  GtkEngine engine;
  return run_shell_on(engine, argc, argv, std::move(config));
}

}  // namespace brindlemar_lib::shell
