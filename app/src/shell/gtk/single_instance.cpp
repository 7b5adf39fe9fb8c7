#include "shell/gtk/single_instance.h"

#include <gtk/gtk.h>

// Last: Xlib's macros (None, Bool, Status) would rename names of other headers.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

struct BmSingleInstance {
  GApplication parent_instance;
};
struct BmSingleInstanceClass {
  GApplicationClass parent_class;
};
G_DEFINE_TYPE(BmSingleInstance, bm_single_instance, G_TYPE_APPLICATION)

namespace {

constexpr const char* kStartupIdKey = "desktop-startup-id";

// In the second launch: its startup-notification id goes along with the activation.
void add_startup_id(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(bm_single_instance_parent_class)->add_platform_data(app, builder);
  const char* id = g_getenv("DESKTOP_STARTUP_ID");
  if (id && g_utf8_validate(id, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", kStartupIdKey, g_variant_new_string(id));
  }
}

// In the running instance, before each activation: the id that the next presented window ends.
void take_startup_id(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(bm_single_instance_parent_class)->before_emit(app, platform_data);
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  const char* id = nullptr;
  g_variant_lookup(platform_data, kStartupIdKey, "&s", &id);
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id);
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id);
}

void start_gtk(GApplication* app) {
  G_APPLICATION_CLASS(bm_single_instance_parent_class)->startup(app);
  gtk_init(nullptr, nullptr);
  gdk_set_program_class(g_get_prgname());  // gtk_init capitalises its own
}

}  // namespace

static void bm_single_instance_init(BmSingleInstance*) {}

static void bm_single_instance_class_init(BmSingleInstanceClass* klass) {
  GApplicationClass* app = G_APPLICATION_CLASS(klass);
  app->startup = start_gtk;
  app->add_platform_data = add_startup_id;
  app->before_emit = take_startup_id;
}

namespace brindlemar_lib::shell {

GApplication* new_single_instance(const std::string& application_id) {
  // The program name names the windows' class and app id.
  g_set_prgname(application_id.c_str());
  return G_APPLICATION(g_object_new(bm_single_instance_get_type(), "application-id",
                                    application_id.c_str(), "flags", G_APPLICATION_HANDLES_OPEN,
                                    nullptr));
}

}  // namespace brindlemar_lib::shell
