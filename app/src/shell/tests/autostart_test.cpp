// Start at login: the XDG autostart entry, checked by desktop-file-validate and loaded and
// launched by GIO, as a desktop session does.

#include "shell/autostart.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sys/tool_runner.h"
#include "testing/forked.h"
#include "testing/http_server.h"

namespace brindlemar_lib::shell {
namespace {

namespace fs = std::filesystem;

// The plugin must respond before it returns, since the responder writes to a local variable. A
// missing answer fails the test and comes back as an error, so callers can still read the result.
Answer call(const PluginHandler& plugin, const std::string& command) {
  std::optional<Answer> answer;
  EXPECT_TRUE(plugin(
      PluginCall{command, Json::object(), Responder([&](Answer a) { answer = std::move(a); })}));
  EXPECT_TRUE(answer);
  return answer ? *answer : Answer(std::unexpected(std::string("no answer")));
}

// An executable at `program` that writes the path it was started as into `marker`. The marker
// appears whole (written aside, then renamed), so a reader that sees it never reads it half done.
void write_marker_program(const fs::path& program, const fs::path& marker) {
  fs::create_directories(program.parent_path());
  // `%s` prints the path untouched, even when it holds percent signs, and adds no newline. The
  // marker path stands in single quotes and so must not contain one. The temporary stream closes
  // at the end of the statement, so the script is complete before it is started.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string()
                         << ".part' && mv '" << marker.string() << ".part' '" << marker.string()
                         << "'\n";
  fs::permissions(program, fs::perms::owner_all);
}

std::string read_when_there(const fs::path& file) {
  // The launched program runs on its own, so its marker is polled for up to 10 seconds. If it
  // never appears, the result is an empty string and the caller's comparison fails instead of
  // hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Autostart, EnableWritesAnEntryThatGioLoadsAndThatStartsTheProgram) {
  // The places hold characters that mean something to a shell, to a desktop entry's quoting or to
  // its field codes (`%u`, `%f`), such as spaces, quotes, dollar signs, backslashes and percent
  // signs. A slash in a place makes nested folders.
  for (const std::string place :
       {"bin", "opt/BRINDLEMAR app", "home/a\"b/$HOME/`x`", "back\\slash/100%", "per%cent/%u %%f",
        "semi;colon & pipe|/it's", "x=1/\"%\"/$0"}) {
    const fs::path home = testing::make_temp_dir("bm-autostart");
    const fs::path program = home / place / "brindlemar";
    write_marker_program(program, home / "started");
    AutostartConfig config{autostart_entry_path(home, "brindlemar"), "BRINDLEMAR", program};
    const PluginHandler plugin = make_autostart_plugin(config);

    EXPECT_EQ(call(plugin, "is_enabled"), Json(false)) << program;
    ASSERT_EQ(call(plugin, "enable"), Json(nullptr)) << program;
    EXPECT_EQ(call(plugin, "is_enabled"), Json(true)) << program;
    const fs::path entry = home / "autostart" / "brindlemar.desktop";
    EXPECT_EQ(config.entry, entry);

    // Two separate results: whether the tool could be run, and whether it accepted the entry.
    auto valid = sys::run_tool("/usr/bin/desktop-file-validate", {entry.string()});
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_TRUE(valid->success()) << program << "\n" << valid->out << valid->err;

    // GIO returns null for an entry it cannot load, so this is asserted before the name is read.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GIO refuses the entry for " << program;
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "BRINDLEMAR");
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(info);
    // The script reports the path it was started as, so a character lost or expanded between the
    // entry and the launch shows up here.
    EXPECT_EQ(read_when_there(home / "started"), program.string());

    // Enabling again rewrites the entry; disabling twice is no error.
    EXPECT_EQ(call(plugin, "enable"), Json(nullptr));
    EXPECT_EQ(call(plugin, "disable"), Json(nullptr));
    EXPECT_EQ(call(plugin, "is_enabled"), Json(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(call(plugin, "disable"), Json(nullptr));
  }
}

// Neither HOME nor XDG_CONFIG_HOME, and a user the password database does not know (a user
// namespace maps this process to one): there is no autostart folder, and enabling says so
// instead of writing into the working folder.
TEST(Autostart, WithoutAHomeEnablingIsAnErrorAndWritesNothing) {
  const fs::path work = testing::make_temp_dir("bm-autostart-nohome");
  // The ids are read before the new namespace exists, because inside it they no longer read as the
  // outer ones until a mapping is written.
  const uid_t outer_uid = getuid();
  const gid_t outer_gid = getgid();
  // The namespace and the working folder belong to the process, so they are changed in a child and
  // the test process keeps its own. A setup step that fails returns its name, which then shows in
  // the comparison below.
  const std::string result = testing::in_forked_child([&]() -> std::string {
    constexpr unsigned kUnknownUser = 3999917;
    if (unshare(CLONE_NEWUSER) != 0) return "error: unshare";
    auto write = [](const char* file, const std::string& text) {
      std::ofstream out(file);
      out << text;
      // The stream buffers the text, so only the flush makes the kernel accept or refuse it and
      // lets the result be seen.
      return static_cast<bool>(out.flush());
    };
    // An unprivileged process may write gid_map only after setgroups is denied, so the order
    // matters. A map line reads inside id, outside id, count: with outer user 1000 it is "3999917
    // 1000 1".
    if (!write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/uid_map",
               std::to_string(kUnknownUser) + " " + std::to_string(outer_uid) + " 1\n") ||
        !write("/proc/self/gid_map",
               std::to_string(kUnknownUser) + " " + std::to_string(outer_gid) + " 1\n")) {
      return "error: id maps";
    }
    // An entry written to a relative path would land in `work`, where the parent looks for it at
    // the end.
    if (chdir(work.c_str()) != 0) return "error: chdir";
    const sys::EnvLookup no_environment = [](std::string_view) { return std::nullopt; };
    const PluginHandler plugin = make_autostart_plugin(
        {autostart_entry_path(no_environment, "brindlemar"), "BRINDLEMAR", "/usr/bin/brindlemar"});
    const Answer enabled = call(plugin, "enable");
    // Joins the three answers into one string, since a string is what the child hands back.
    return (enabled ? std::string("enabled") : "refused: " + enabled.error()) + "; is_enabled " +
           call(plugin, "is_enabled").value().dump() + "; disable " +
           call(plugin, "disable").value().dump();
  });
  // Asking for the state and disabling still work without a folder: the first says false and the
  // second succeeds with nothing to remove.
  EXPECT_EQ(result,
            "refused: no autostart folder without a home: Could not determine the home directory; "
            "is_enabled false; disable null");
  EXPECT_FALSE(fs::exists(work / "autostart"));
}

TEST(Autostart, AProgramPathAnEntryCannotCarryIsRefusedAndNothingIsWritten) {
  const fs::path home = testing::make_temp_dir("bm-autostart");
  // A line break, a tab, an empty path and a byte that is not valid UTF-8: in the last, \xE9 opens
  // a multi-byte sequence that the slash does not continue.
  for (const std::string& program : {std::string("/tmp/line\nbreak"), std::string("/tmp/tab\there"),
                                     std::string(), std::string("/tmp/latin1-\xE9/brindlemar")}) {
    AutostartConfig config{autostart_entry_path(home, "brindlemar"), "BRINDLEMAR", program};
    const PluginHandler plugin = make_autostart_plugin(config);
    EXPECT_FALSE(call(plugin, "enable")) << program;
    EXPECT_EQ(call(plugin, "is_enabled"), Json(false));
  }
}

TEST(Autostart, AFailedWriteIsAnError) {
  const fs::path home = testing::make_temp_dir("bm-autostart");
  // A plain file takes the name of the folder, so the folder cannot be created whatever the user's
  // rights are.
  testing::write_file(home / "autostart", "a file where the folder goes");
  const PluginHandler plugin = make_autostart_plugin(
      {autostart_entry_path(home, "brindlemar"), "BRINDLEMAR", "/usr/bin/brindlemar"});
  const Answer answer = call(plugin, "enable");
  ASSERT_FALSE(answer);
  // The error must name what could not be written, not just report a failure.
  EXPECT_NE(answer.error().find("autostart"), std::string::npos) << answer.error();
  EXPECT_EQ(call(plugin, "is_enabled"), Json(false));
}

}  // namespace
}  // namespace brindlemar_lib::shell
