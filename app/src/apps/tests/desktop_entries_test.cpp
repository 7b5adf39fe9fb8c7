/*
 * Tests the desktop-entry listing against a temporary tree of folders, entries and small
 * executable scripts, and the text helpers against literal input. The large test puts one case for
 * each rule into a single tree and compares the complete answer, so an entry that is wrongly kept
 * shows up just like one that is missing. The fixture makes a fresh tree before each test and
 * removes it afterwards.
 */
#include "apps/desktop_entries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace brindlemar_lib::installed_apps {
namespace {

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's trees.
    root_ = fs::temp_directory_path() / ("bm-desktop-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "opt");
  }
  void TearDown() override { fs::remove_all(root_); }

  void entry(const fs::path& folder, const std::string& name, const std::string& body) {
    // The name may contain a subfolder, as in "kde/editor.desktop", so the parent of the whole
    // path is created.
    fs::create_directories((folder / name).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // listing reads it.
    std::ofstream(folder / name) << body;
  }
  fs::path program(const fs::path& where) {
    fs::create_directories(where.parent_path());
    std::ofstream(where) << "#!/bin/sh\n";
    // The execute bit is what makes the lookup accept the file; without it each entry naming this
    // program would be dropped.
    fs::permissions(where, fs::perms::owner_all);
    return where;
  }

  fs::path root_;
};

TEST_F(DesktopEntries, FixtureTreeGivesTheExactAnswer) {
  const fs::path user = root_ / "home/applications", sys = root_ / "usr/applications";
  const std::string bin = (root_ / "bin").string();
  program(root_ / "bin/zoom");
  program(root_ / "bin/term");
  program(root_ / "bin/editor");
  program(root_ / "bin/dup");
  program(root_ / "opt/firefox-esr/firefox-esr");
  // The entry names "firefox", but the answer must show "firefox-esr", the link's target.
  fs::create_symlink(root_ / "opt/firefox-esr/firefox-esr", root_ / "bin/firefox");
  program(root_ / "opt/quoted dir/run me");

  // The user's entry of an id overrides the system one; a hidden one hides it.
  entry(user, "org.term.desktop",
        "[Desktop Entry]\nType=Application\nName=My Terminal\nExec=term\n");
  entry(sys, "org.term.desktop", "[Desktop Entry]\nType=Application\nName=Terminal\nExec=term\n");
  entry(user, "gone.desktop",
        "[Desktop Entry]\nType=Application\nName=Gone\nExec=zoom\nHidden=true\n");
  entry(sys, "gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone system\nExec=zoom\n");
  // Localized names beside Name; Name is taken. Keys of other groups are not.
  entry(sys, "firefox.desktop",
        "# comment\n[Desktop Entry]\nName[de]=Feuerfuchs\nName=Firefox\nType=Application\n"
        "Exec=env MOZ_X=1 firefox %u\n[Desktop Action new]\nName=New Window\nExec=other\n");
  // gone.desktop in the user folder runs zoom too, but it is hidden and dropped before its program
  // is recorded, so this entry can still claim "zoom".
  entry(sys, "zoom.desktop", "[Desktop Entry]\nType=Application\nName=zoom\nExec=\"zoom\" %U\n");
  entry(sys, "nodisplay.desktop",
        "[Desktop Entry]\nType=Application\nName=Helper\nExec=editor\nNoDisplay=true\n");
  // Dropped because its Type is not Application.
  entry(sys, "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
  entry(sys, "missing.desktop",
        "[Desktop Entry]\nType=Application\nName=Missing\nExec=not-installed\n");
  // Checks the id of an entry in a subfolder, and that the argument after the program is ignored.
  entry(sys, "kde/editor.desktop",
        "[Desktop Entry]\nType=Application\nName=alpha Editor\nExec=editor --new\n");
  entry(sys, "quoted.desktop",
        "[Desktop Entry]\nType=Application\nName=Beta\nExec=\"" +
            (root_ / "opt/quoted dir/run me").string() + "\" %f\n");
  // The same program under another id: listed once, the first found.
  entry(sys, "dup-a.desktop", "[Desktop Entry]\nType=Application\nName=Dup A\nExec=dup\n");
  // dup-a sorts before dup-b within the folder, so it is the one that claims "dup" whatever order
  // the file system returns.
  entry(sys, "dup-b.desktop", "[Desktop Entry]\nType=Application\nName=Dup B\nExec=dup\n");

  // The folder that does not exist stands between the two real ones to show that it does not stop
  // the scan.
  const auto apps = to_json(list_desktop_entries({user, root_ / "nowhere/applications", sys}, bin));
  const std::string sysdir = sys.string() + "/";
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  auto add = [&](const std::string& name, const std::string& exec, const std::string& id,
                 const std::string& path) {
    nlohmann::ordered_json item;
    item["name"] = name;
    item["exec"] = exec;
    item["bundle_id"] = id;
    item["path"] = path;
    expected.push_back(item);
  };
  // "alpha Editor" comes before "Beta" only because names are lower-cased first; by plain bytes
  // the capital B would lead.
  add("alpha Editor", "editor", "kde-editor.desktop", sysdir + "kde/editor.desktop");
  add("Beta", "run me", "quoted.desktop", sysdir + "quoted.desktop");
  add("Dup A", "dup", "dup-a.desktop", sysdir + "dup-a.desktop");
  add("Firefox", "firefox-esr", "firefox.desktop", sysdir + "firefox.desktop");
  add("My Terminal", "term", "org.term.desktop", (user / "org.term.desktop").string());
  add("zoom", "zoom", "zoom.desktop", sysdir + "zoom.desktop");
  // Comparing the dumped text checks key order as well and gives a readable difference on failure.
  EXPECT_EQ(apps.dump(2), expected.dump(2));
}

TEST(DesktopEntryText, ExecProgram) {
  // The raw Exec texts are hard to see through the C++ escapes: the fifth is "a \"q\"", whose
  // inner quotes survive as characters, and the sixth is "my\sapp" x, where \s turns into a blank
  // inside the quotes and so does not split the word.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"firefox %u", "firefox"},
      {"\"/opt/My App/run\" --flag", "/opt/My App/run"},
      {"env A=1 B=2 app", "app"},
      {"/usr/bin/env -u X app2 %F", "app2"},
      {"\"a \\\"q\\\"\"", "a \"q\""},
      {"\"my\\sapp\" x", "my app"},
      {"", std::nullopt},
      {"%u", std::nullopt},
  };
  for (const auto& [line, program] : cases) EXPECT_EQ(exec_program(line), program) << line;
}

TEST(DesktopEntryText, Folders) {
  auto env = [](std::map<std::string, std::string> vars) {
    // Captures the map by value, since the returned lambda outlives the parameter.
    return [vars](std::string_view k) -> std::optional<std::string> {
      auto it = vars.find(std::string(k));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  using P = std::vector<fs::path>;
  EXPECT_EQ(desktop_entry_folders(env({{"HOME", "/h"}})),
            (P{"/h/.local/share/applications", "/usr/local/share/applications",
               "/usr/share/applications"}));
  // XDG_DATA_HOME replaces the folder under HOME instead of adding to it, and the empty part of
  // "/a::/b" disappears.
  EXPECT_EQ(desktop_entry_folders(
                env({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/a::/b"}})),
            (P{"/d/applications", "/a/applications", "/b/applications"}));
  // Without HOME and XDG_DATA_HOME there is no user folder, only the default system ones.
  EXPECT_EQ(desktop_entry_folders(env({})),
            (P{"/usr/local/share/applications", "/usr/share/applications"}));
}

}  // namespace
}  // namespace brindlemar_lib::installed_apps
