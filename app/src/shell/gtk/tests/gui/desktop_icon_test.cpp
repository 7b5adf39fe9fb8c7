// The icons the build makes from the brand icon: installed with the desktop entry, found through
// GTK's icon theme lookup the way panels and launchers look them up, and carried by the window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_support.h"
#include "shell/context.h"
#include "shell/gtk/main_window.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

const fs::path kProgram = BM_PROGRAM;
const fs::path kSource = BM_SOURCE_DIR;

// Runs `argv` to its end with `env` added to the environment; answers its exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::string* err) {
  // The pointers borrow the strings of `argv`, which outlive the call below; the closing null ends
  // the array as a spawn expects.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& e : env) {
    // Split at the first '=', so a value may hold more of them: "A=b=c" sets A to "b=c". An entry
    // must contain one.
    const auto eq = e.find('=');
    // g_environ_setenv consumes the array it is given and may move it, so its answer has to
    // replace `envp`.
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  gchar* error_text = nullptr;
  gint status = -1;
  GError* error = nullptr;
  // Standard output is not captured and goes where the test's own goes; standard error is kept for
  // the failure message.
  const gboolean ran = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr,
                                    nullptr, nullptr, &error_text, &status, &error);
  g_strfreev(envp);
  // A program that could not be started leaves no error text, so the message then comes from the
  // GError.
  if (err) *err = error_text ? error_text : (error ? error->message : "");
  g_free(error_text);
  if (error) g_error_free(error);
  // `status` is a raw wait status. A failed start and a death by signal both answer -1, so neither
  // can pass for exit status 0.
  return ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DesktopIcon : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(testing::shared_app(), nullptr) << "no display"; }
  const brindlemar_lib::testing::TempDir home_{"desktop-icon"};
};

TEST_F(DesktopIcon, InstalledWithTheEntryAndFoundByTheIconThemeLookup) {
  const fs::path data = home_.path() / "data";
  std::string err;
  // The data folder is an argument and the configuration folder a variable; both point into the
  // case's temporary folder instead of the user's home.
  ASSERT_EQ(
      run({(kSource / "scripts/install-desktop-entry").string(), kProgram.string(), data.string()},
          {"XDG_CONFIG_HOME=" + (home_.path() / "config").string()}, &err),
      0)
      << err;
  const fs::path entry = data / "applications/com.brindlemar.app.desktop";
  ASSERT_EQ(run({"desktop-file-validate", entry.string()}, {}, &err), 0) << err;

  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  // The string is a copy owned by the caller: it outlives the key file and is freed at the end of
  // the case.
  gchar* name = g_key_file_get_string(keys, "Desktop Entry", "Icon", nullptr);
  g_key_file_free(keys);
  ASSERT_NE(name, nullptr);

  // The user's icons first, then the system's (where the hicolor theme's index lives).
  GtkIconTheme* theme = gtk_icon_theme_new();
  const std::string user_icons = (data / "icons").string();
  const gchar* path[] = {user_icons.c_str(), "/usr/share/icons"};
  // This replaces the theme's default search path, so icons installed elsewhere for the current
  // user cannot satisfy the lookup.
  gtk_icon_theme_set_search_path(theme, path, 2);
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name, size, GtkIconLookupFlags{});
    ASSERT_NE(info, nullptr) << name << " at " << size;
    const std::string file = gtk_icon_info_get_filename(info);
    // True when the file name starts with the test's own icon folder; an icon of the same name
    // under /usr/share/icons fails here.
    EXPECT_EQ(file.rfind(user_icons, 0), 0u) << file;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    ASSERT_NE(icon, nullptr) << file;
    // The lookup may settle for a neighbouring size, so finding an icon proves little: if the 22
    // pixel one were missing, another size could be answered. The decoded picture must measure
    // exactly what was asked.
    EXPECT_EQ(gdk_pixbuf_get_width(icon), size) << file;
    EXPECT_EQ(gdk_pixbuf_get_height(icon), size) << file;
    g_object_unref(icon);
    g_object_unref(info);
  }
  g_object_unref(theme);
  g_free(name);
}

// The window takes the configuration's icons from the program's folder: the 32 x 32 one among them.
TEST_F(DesktopIcon, WindowCarriesTheConfiguredIcons) {
  const AppContext context = generate_context();
  std::vector<fs::path> files;
  for (const auto& icon : context.icons) files.push_back(kProgram.parent_path() / icon);
  MainWindow main = create_main_window(*context.window("main"), home_.path() / "view", files);
  GList* icons = gtk_window_get_icon_list(main.window);
  std::vector<std::pair<int, int>> sizes;
  for (GList* it = icons; it; it = it->next) {
    sizes.emplace_back(gdk_pixbuf_get_width(GDK_PIXBUF(it->data)),
                       gdk_pixbuf_get_height(GDK_PIXBUF(it->data)));
  }
  // The list belongs to the caller but the pictures stay the window's, so only the list cells are
  // freed.
  g_list_free(icons);
  gtk_widget_destroy(GTK_WIDGET(main.window));
  EXPECT_NE(std::ranges::find(sizes, std::pair(32, 32)), sizes.end())
      << ::testing::PrintToString(sizes);
  EXPECT_NE(std::ranges::find(sizes, std::pair(256, 256)), sizes.end())
      << ::testing::PrintToString(sizes);
}

}  // namespace
}  // namespace brindlemar_lib::shell
