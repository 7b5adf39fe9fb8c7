#pragma once

#include <gio/gio.h>

#include "shell/engine.h"

namespace brindlemar_lib::shell {

// The GTK/WebKitGTK engine: a single-instance GApplication (single_instance.h), the window and
// its WebKit view on the asset scheme with the WebKit bridge, the Ayatana tray, and GIO's default
// handler for links. Main thread only; run_shell runs the shell on it.
class GtkEngine final : public Engine {
 public:
  GtkEngine() = default;
  ~GtkEngine() override;
  GtkEngine(const GtkEngine&) = delete;
  GtkEngine& operator=(const GtkEngine&) = delete;

  int run(int argc, char** argv, const std::string& application_id, EngineEvents events) override;
  void quit() override;
  std::unique_ptr<EngineWindow> open_window(const WindowSpec& spec,
                                            std::function<void()> on_closed) override;
  PluginHandler window_plugin(std::function<EngineWindow*()> current,
                              std::filesystem::path first_frame_file) override;
  std::expected<void, std::string> build_tray(const TrayOptions& options) override;
  void open_external(const std::string& url) override;

 private:
  GApplication* app_ = nullptr;
  EngineEvents events_;
};

}  // namespace brindlemar_lib::shell
