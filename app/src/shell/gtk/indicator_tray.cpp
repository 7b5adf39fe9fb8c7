/*
 * Builds the tray menu and its Ayatana indicator from a TrayOptions: first the menu items, then
 * the menu, the decoded icon and the indicator, which is made active last. Every item but a
 * separator carries its entry id as object data, and one shared activate handler passes that id to
 * the callback kept in a Tray record. Four items known by id are also wrapped as handles for
 * register_items, so that their labels can change later. On success the Tray record is released
 * rather than freed, because the signal handlers hold its bare address.
 */
#include "shell/gtk/indicator_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "shell/gtk/tray_icon.h"

namespace brindlemar_lib::shell {

namespace {

// Changes the text of an item the menu shows; dbusmenu follows the label at once.
class GtkTrayItem final : public tray::TrayItem {
 public:
  // The handle holds a reference of its own, so the item's memory stays valid while a handle
  // exists, even after the menu has let go of it.
  explicit GtkTrayItem(GtkMenuItem* item) : item_(GTK_MENU_ITEM(g_object_ref(item))) {}
  ~GtkTrayItem() override { g_object_unref(item_); }
  GtkTrayItem(const GtkTrayItem&) = delete;
  GtkTrayItem& operator=(const GtkTrayItem&) = delete;

  std::expected<void, std::string> set_text(const std::string& text) override {
    // The length is passed explicitly, so a zero byte inside the text is refused too: "a\0b" fails
    // here, where the label call below would show only "a". A refused text leaves the old label in
    // place; an empty one is accepted.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return std::unexpected(std::string("tray text is not valid UTF-8"));
    }
    gtk_menu_item_set_label(item_, text.c_str());
    return {};
  }

 private:
  GtkMenuItem* item_;
};

// Reached by the activate handlers through a raw pointer, so it must keep its address for as long
// as an item can fire.
struct Tray {
  std::function<void(std::string_view)> on_menu;
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  // The id string belongs to the item; a callback that wants to keep it must copy it.
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "brindlemar-id"));
  if (id && tray->on_menu) tray->on_menu(id);
}

// Decodes the compiled-in image; a PNG that does not decode is a build failure of the tray.
std::expected<GdkPixbuf*, std::string> decode_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::unexpected(std::string("no PNG loader"));
  GError* error = nullptr;
  // Closing tells the loader that no more data comes and reports a truncated image. The && skips
  // it after a failed write, so an error that is already set is never passed in again.
  const bool ok = gdk_pixbuf_loader_write(loader, kTrayIconPng, kTrayIconPngSize, &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    // The message is copied first, since clearing the error frees it.
    std::string text = error ? error->message : "cannot decode the tray image";
    g_clear_error(&error);
    g_object_unref(loader);
    return std::unexpected(text);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns the pixbuf, so a reference is taken before the loader goes; the caller must
  // drop it.
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// The host reads the icon by name from a theme folder: write the decoded image there.
bool write_icon_file(GdkPixbuf* pixbuf, const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  // The file name must be the icon name plus ".png", since the host looks it up by that name: an
  // id of "app" gives "app-tray.png" for the icon "app-tray".
  const std::string file = (dir / (name + ".png")).string();
  return gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
}

}  // namespace

std::expected<void, std::string> build_indicator_tray(const TrayOptions& options) {
  auto tray = std::make_unique<Tray>();
  tray->on_menu = options.on_menu;

  // Items in display order; separators carry no id.
  std::vector<GtkWidget*> widgets;
  tray::TrayItems items;
  for (const tray::TrayEntry& entry : options.entries) {
    GtkWidget* widget = entry.separator
                            ? gtk_separator_menu_item_new()
                            : gtk_menu_item_new_with_label(std::string(entry.text).c_str());
    if (!widget) return std::unexpected(std::string("cannot create the tray menu item"));
    if (!entry.separator) {
      // The entry's id is only borrowed, so the item gets its own copy, which g_free releases
      // together with the item.
      g_object_set_data_full(G_OBJECT(widget), "brindlemar-id",
                             g_strdup(std::string(entry.id).c_str()), g_free);
      gtk_widget_set_sensitive(widget, entry.enabled);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), tray.get());
      auto handle = std::make_shared<GtkTrayItem>(GTK_MENU_ITEM(widget));
      // With a repeated id the last entry wins; an id that does not occur leaves its slot as
      // TrayItems made it.
      if (entry.id == "status") items.status = handle;
      if (entry.id == "server") items.server = handle;
      if (entry.id == "speed") items.speed = handle;
      if (entry.id == "toggle") items.toggle = handle;
    }
    widgets.push_back(widget);
  }

  tray->menu = gtk_menu_new();
  if (!tray->menu) return std::unexpected(std::string("cannot create the tray menu"));
  for (GtkWidget* widget : widgets) {
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    gtk_widget_show(widget);
  }
  // Takes a reference for the tray itself, so that the menu does not depend on another holder.
  g_object_ref_sink(tray->menu);

  if (options.register_items) options.register_items(std::move(items));

  auto pixbuf = decode_icon();
  if (!pixbuf) return std::unexpected(pixbuf.error());

  const std::string icon_name = options.id + "-tray";
  tray->indicator =
      app_indicator_new(options.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) {
    g_object_unref(*pixbuf);
    return std::unexpected(std::string("cannot create the tray icon"));
  }
  // An image that cannot be written for the host leaves the icon without it.
  if (write_icon_file(*pixbuf, options.icon_dir, icon_name)) {
    app_indicator_set_icon_theme_path(tray->indicator, options.icon_dir.c_str());
    app_indicator_set_icon_full(tray->indicator, icon_name.c_str(), "");
  }
  g_object_unref(*pixbuf);
  // Without a title the host falls back to the id, which no user should read.
  if (!options.title.empty()) app_indicator_set_title(tray->indicator, options.title.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  // A new indicator starts passive, so it appears only here, once its icon, title and menu are
  // set.
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);

  // Kept in the menu bar until the process ends.
  (void)tray.release();
  return {};
}

}  // namespace brindlemar_lib::shell
