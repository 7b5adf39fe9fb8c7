#include <gtk/gtk.h>

#include <optional>

#include "shell/application.h"
#include "shell/first_frame.h"
#include "shell/gtk/app_events.h"
#include "shell/gtk/indicator_tray.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/platform_plugins.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/webkit_bridge.h"
#include "shell/gtk/webkit_frame_probe.h"
#include "sys/log.h"

namespace brindlemar_lib::shell {

namespace {

class GtkShell final : public Shell {
 public:
  GtkShell(GApplication* app, ShellConfig config)
      : app_(app), config_(std::move(config)), deep_links_(std::make_shared<DeepLinkState>()) {
    if (!config_.open_external) config_.open_external = open_with_default_handler;
    // The program's first, in the order it lists them; event, app and window are the shell's own.
    if (config_.add_plugins) {
      config_.add_plugins(
          *this, ShellServices{deep_links_, config_.open_external, [this](int code) { exit(code); },
                               [this] {
                                 *config_.restart_requested = true;
                                 exit(0);
                               }});
    }
    plugins_.add("event",
                 make_event_plugin([this] { return bridge_ ? &bridge_->bridge() : nullptr; }));
    plugins_.add("app", make_app_plugin(*config_.context));
    plugins_.add("window",
                 make_window_plugin([this] { return main_.window; }, [this] { return main_.view; },
                                    first_frame_file(config_.webview_data_dir)));
    if (config_.events) {
      config_.events->set_target(
          [this](std::string_view event, const Json& payload) { emit(event, payload); });
    }
  }

  ~GtkShell() override {
    if (config_.events) config_.events->set_target(nullptr);
  }

  std::expected<void, std::string> add_plugin(std::string name, PluginHandler handler) override {
    return plugins_.add(std::move(name), std::move(handler));
  }

  bool fit_main_window() override {
    const WindowConfig* config = config_.context->window("main");
    if (!main_.window || !config) return false;
    fit_window(main_.window, *config);
    return true;
  }

  std::expected<void, std::string> build_tray(const TrayOptions& options) override {
    return build_indicator_tray(options);
  }

  void emit(std::string_view event, const Json& payload) override {
    if (bridge_) bridge_->bridge().emit(event, payload);
  }

  void quit() override { exit(0); }

  void exit(int code) override {
    exit_code_ = code;
    run_event(RunEvent::exit_requested);
    g_application_quit(app_);
  }

  MainWindowOps* main_window() override { return window_ops_.get(); }

  bool add_main_window_listener(WindowEventHandler handler) override {
    if (!main_.window) return false;
    connect_window_events(main_.window, std::move(handler));
    return true;
  }

  void run_event(RunEvent event) {
    if (config_.on_run_event) config_.on_run_event(*this, event);
  }
  int exit_code() const { return exit_code_; }

  void activate() {
    if (main_.window) {
      run_event(RunEvent::reopen);
      return;
    }
    start();
  }

  void open(const std::vector<std::string>& uris) {
    auto urls = scheme_urls(uris, config_.context->deep_link_schemes);
    if (!main_.window) {
      deep_links_->current = std::move(urls);
      start();
      return;
    }
    if (!urls.empty()) emit("deep-link://new-url", Json(urls));
  }

 private:
  void start() {
    const WindowConfig* window = config_.context->window("main");
    if (!window) {
      sys::log("the configuration has no window main");
      std::exit(1);
    }
    std::vector<std::filesystem::path> icons;
    for (const auto& icon : config_.context->icons) icons.push_back(config_.resource_dir / icon);
    main_ = create_main_window(*window, config_.webview_data_dir, icons,
                               config_.automation ? config_.context->product_name : "");
    window_ops_ = std::make_unique<GtkMainWindow>(main_.window);
    if (config_.frame_probe) add_frame_probe(main_.view, *config_.frame_probe);
    bridge_ = std::make_unique<WebKitBridge>(main_.view, "main", *config_.context,
                                             *config_.registry, plugins_, config_.open_external);
    // The application runs while its window exists, hidden or shown.
    g_application_hold(app_);
    g_signal_connect(main_.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       shell->bridge_.reset();
                       shell->main_ = {};
                       shell->window_ops_.reset();
                       g_application_release(shell->app_);
                     }),
                     this);
    // The window is shown and its page requested before the setup step, so that the map and the
    // web process's start do not wait for the clean-up and the tray. The page's commands and
    // asset requests are served on this thread: none is answered before the setup step is done.
    load_main_page(main_);
    gtk_widget_show_all(GTK_WIDGET(main_.window));
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(main_.window)));
    if (config_.setup && !setup_done_) {
      setup_done_ = true;
      if (auto done = config_.setup(*this); !done) {
        sys::log("start-up failed: " + done.error());
        std::exit(1);
      }
    }
  }

  GApplication* app_;
  ShellConfig config_;
  PluginHost plugins_;
  std::shared_ptr<DeepLinkState> deep_links_;
  MainWindow main_;
  std::unique_ptr<GtkMainWindow> window_ops_;
  std::unique_ptr<WebKitBridge> bridge_;
  int exit_code_ = 0;
  bool setup_done_ = false;
};

}  // namespace

int run_shell(int argc, char** argv, ShellConfig config) {
  GApplication* app = new_single_instance(config.application_id);
  std::optional<GtkShell> shell;
  struct Hooks {
    GApplication* app;
    ShellConfig* config;
    std::optional<GtkShell>* shell;
    GtkShell& get() {
      if (!*shell) shell->emplace(app, std::move(*config));
      return **shell;
    }
  } hooks{app, &config, &shell};
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer h) {
                     static_cast<Hooks*>(h)->get().activate();
                   }),
                   &hooks);
  g_signal_connect(app, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer h) {
                     std::vector<std::string> uris;
                     for (gint i = 0; i < count; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       if (uri) uris.emplace_back(uri);
                       g_free(uri);
                     }
                     static_cast<Hooks*>(h)->get().open(uris);
                   }),
                   &hooks);
  // A session logout (SIGTERM) or an interrupt exits as the tray's quit does.
  install_exit_signals([&hooks] { hooks.get().exit(0); });
  int status = g_application_run(app, argc, argv);
  if (shell) {
    shell->run_event(RunEvent::exit);
    if (status == 0) status = shell->exit_code();
  }
  shell.reset();
  g_object_unref(app);
  return status;
}

}  // namespace brindlemar_lib::shell
