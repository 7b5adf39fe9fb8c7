// Start at login: the XDG autostart entry, checked by desktop-file-validate and read back with
// GLib's key-file and shell-quoting parsers.

#include "shell/autostart.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "network/tests/test_server.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::shell {
namespace {

namespace fs = std::filesystem;

Answer call(const PluginHandler& plugin, const std::string& command) {
  std::optional<Answer> answer;
  EXPECT_TRUE(plugin(
      PluginCall{command, Json::object(), Responder([&](Answer a) { answer = std::move(a); })}));
  EXPECT_TRUE(answer);
  return answer ? *answer : Answer(std::unexpected(std::string("no answer")));
}

TEST(Autostart, EnableWritesAValidEntryThatStartsTheProgram) {
  for (const std::string place : {"bin", "opt/BRINDLEMAR app", "home/a\"b/$HOME/`x`",
                                  "back\\slash/100%", "semi;colon & pipe|/it's"}) {
    const fs::path home = network::testing::make_temp_dir("bm-autostart");
    const std::string program = (home / place / "brindlemar").string();
    AutostartConfig config{autostart_entry_path(home, "brindlemar"), "BRINDLEMAR", program};
    const PluginHandler plugin = make_autostart_plugin(config);

    EXPECT_EQ(call(plugin, "is_enabled"), Json(false)) << program;
    ASSERT_EQ(call(plugin, "enable"), Json(nullptr)) << program;
    EXPECT_EQ(call(plugin, "is_enabled"), Json(true)) << program;
    EXPECT_EQ(config.entry, home / "autostart" / "brindlemar.desktop");

    auto valid = sys::run_tool("/usr/bin/desktop-file-validate", {config.entry.string()});
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_TRUE(valid->success()) << program << "\n" << valid->out << valid->err;

    // Read back the way a desktop session launches it: the key file's string, field codes
    // expanded ("%%" is "%"), then the quoting rules of the shell.
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, config.entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    std::string expanded;
    for (const char* p = exec; *p; ++p) {
      expanded += *p;
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << exec;
    EXPECT_EQ(argc, 1) << exec;
    EXPECT_STREQ(argv[0], program.c_str()) << exec;
    EXPECT_STREQ(name, "BRINDLEMAR");
    g_strfreev(argv);
    g_free(exec);
    g_free(name);
    g_key_file_free(file);

    // Enabling again rewrites the entry; disabling twice is no error.
    EXPECT_EQ(call(plugin, "enable"), Json(nullptr));
    EXPECT_EQ(call(plugin, "disable"), Json(nullptr));
    EXPECT_EQ(call(plugin, "is_enabled"), Json(false));
    EXPECT_FALSE(fs::exists(config.entry));
    EXPECT_EQ(call(plugin, "disable"), Json(nullptr));
  }
}

TEST(Autostart, AProgramPathAnEntryCannotCarryIsRefusedAndNothingIsWritten) {
  const fs::path home = network::testing::make_temp_dir("bm-autostart");
  for (const std::string& program :
       {std::string("/tmp/line\nbreak"), std::string("/tmp/tab\there"), std::string()}) {
    AutostartConfig config{autostart_entry_path(home, "brindlemar"), "BRINDLEMAR", program};
    const PluginHandler plugin = make_autostart_plugin(config);
    EXPECT_FALSE(call(plugin, "enable")) << program;
    EXPECT_EQ(call(plugin, "is_enabled"), Json(false));
  }
}

TEST(Autostart, AFailedWriteIsAnError) {
  const fs::path home = network::testing::make_temp_dir("bm-autostart");
  network::testing::write_file(home / "autostart", "a file where the folder goes");
  const PluginHandler plugin = make_autostart_plugin(
      {autostart_entry_path(home, "brindlemar"), "BRINDLEMAR", "/usr/bin/brindlemar"});
  const Answer answer = call(plugin, "enable");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("autostart"), std::string::npos) << answer.error();
  EXPECT_EQ(call(plugin, "is_enabled"), Json(false));
}

}  // namespace
}  // namespace brindlemar_lib::shell
