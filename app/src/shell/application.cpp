#include "shell/application.h"

#include <gtk/gtk.h>

#include "shell/main_window.h"

namespace brindlemar_lib::shell {

namespace {

void on_activate(GtkApplication* app, gpointer data) {
  const auto* options = static_cast<const ShellOptions*>(data);
  if (GList* windows = gtk_application_get_windows(app)) {
    gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }
  MainWindow main = create_main_window(app, options->webview_data_dir);
  load_main_page(main);
  gtk_widget_show_all(GTK_WIDGET(main.window));
}

}  // namespace

int run_shell(int argc, char** argv, const ShellOptions& options) {
  GtkApplication* app = gtk_application_new("com.brindlemar.app", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), const_cast<ShellOptions*>(&options));
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}

}  // namespace brindlemar_lib::shell
