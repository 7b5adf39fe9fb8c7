/*
 * Tests the bundle listing, its order, the folder rules and the PlistBuddy call. The listing test
 * goes through plist_value with tools from the source tree's fakes folder, and its Info.plist
 * files hold simple KEY=VALUE lines instead of real property lists. The ordering test replaces the
 * reader with a lookup in its own table, so it depends on no tool. Temporary folders carry the
 * process id in their names and are removed at the end.
 */
#include "apps/installed_apps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace brindlemar_lib::installed_apps {
namespace {

class InstalledApps : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("bm-apps-" + std::to_string(getpid()));
    // Clears whatever an earlier run with the same process id may have left behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void bundle(const fs::path& folder, const std::string& entry, const std::string& plist) {
    fs::create_directories(folder / entry / "Contents");
    std::ofstream(folder / entry / "Contents" / "Info.plist") << plist;
  }

  // Runs the whole chain from folders to JSON text, so the tests compare exactly what a caller
  // would receive, key order included.
  std::string listing(const std::vector<fs::path>& folders) {
    const sys::ToolPath tools(fs::path(BM_SOURCE_DIR) / "tests/fakes/bin");
    auto read = [&](const fs::path& p, const std::string& k) { return plist_value(tools, p, k); };
    return to_json(list_installed_apps(folders, read)).dump();
  }

  fs::path root_;
};

TEST_F(InstalledApps, FixtureTreeGivesTheExactAnswer) {
  const fs::path sys = root_ / "Applications", util = root_ / "Utilities", home = root_ / "home";
  bundle(sys, "Zoom.app",
         "CFBundleExecutable=zoom.us\nCFBundleName=zoom\nCFBundleIdentifier=us.zoom\n");
  // Has neither CFBundleName nor CFBundleDisplayName, so its name must come from the file name:
  // "Safari".
  bundle(sys, "Safari.app", "CFBundleExecutable=Safari\nCFBundleIdentifier=com.apple.Safari\n");
  // The blanks around the value check that it is trimmed on its way into the answer.
  bundle(sys, "Shown.app", "CFBundleExecutable=shown\nCFBundleDisplayName=  Display Name \n");
  // This bundle and the next must be left out: "APP" is not "app", and ".app" is all stem with no
  // extension.
  bundle(sys, "Foo.APP", "CFBundleExecutable=upper\n");
  bundle(sys, ".app", "CFBundleExecutable=hidden\n");
  // No usable executable name means no entry, whether the key is absent, its value is empty or, as
  // with Broken.app, the file is corrupt.
  bundle(sys, "NoExec.app", "CFBundleName=NoExec\n");
  bundle(sys, "EmptyExec.app", "CFBundleExecutable=\n");
  bundle(sys, "Broken.app", "!corrupt\nCFBundleExecutable=broken\n");
  // Lies one level too deep: only direct children of a folder are looked at.
  bundle(sys / "Nested", "Deep.app", "CFBundleExecutable=deep\n");
  // Has the right extension but is a file, so there is no Contents/Info.plist beneath it.
  std::ofstream(sys / "Plain.app") << "a file";
  bundle(util, "Alpha.app", "CFBundleExecutable=alpha\nCFBundleName=Alpha\nCFBundleIdentifier=a\n");
  // Its executable was already claimed by the bundle in the first folder, so "Other Safari" must
  // not appear.
  bundle(home, "Safari.app", "CFBundleExecutable=Safari\nCFBundleName=Other Safari\n");
  bundle(home, "beta.app", "CFBundleExecutable=beta\nCFBundleName=beta\nCFBundleIdentifier=b\n");

  const std::string s = sys.string(), u = util.string(), h = home.string();
  // The missing last folder must neither fail nor add anything. The bundles appear by name, not by
  // folder: Alpha comes from the second, beta from the third.
  EXPECT_EQ(listing({sys, util, home, root_ / "missing"}),
            "[{\"name\":\"Alpha\",\"exec\":\"alpha\",\"bundle_id\":\"a\",\"path\":\"" + u +
                "/Alpha.app\"},"
                "{\"name\":\"beta\",\"exec\":\"beta\",\"bundle_id\":\"b\",\"path\":\"" +
                h +
                "/beta.app\"},"
                "{\"name\":\"Display Name\",\"exec\":\"shown\",\"bundle_id\":\"\",\"path\":\"" +
                s +
                "/Shown.app\"},"
                "{\"name\":\"Safari\",\"exec\":\"Safari\",\"bundle_id\":\"com.apple.Safari\","
                "\"path\":\"" +
                s +
                "/Safari.app\"},"
                "{\"name\":\"zoom\",\"exec\":\"zoom.us\",\"bundle_id\":\"us.zoom\",\"path\":\"" +
                s + "/Zoom.app\"}]");
}

TEST_F(InstalledApps, OrderingIsLowerCasedBytesAndStable) {
  std::map<std::string, std::string> plists;
  // Chosen so that each rule shows: "Alp" is a prefix of "Alpha", "Beta" and "beta" are equal once
  // lowered and must stay in found order, and the accented name goes last because its first byte,
  // C3, is above "z".
  const std::vector<std::pair<std::string, std::string>> found = {{"b1", "Beta"},
                                                                  {"z", "zoom"},
                                                                  {"b2", "beta"},
                                                                  {"a", "Alpha"},
                                                                  {"p", "Alp"},
                                                                  {"e",
                                                                   "\xC3\x89"
                                                                   "cole"}};
  for (const auto& [exec, name] : found)
    bundle(root_, exec + ".app", "CFBundleExecutable=" + exec + "\nCFBundleName=" + name + "\n");
  auto read = [&](const fs::path& p, const std::string& k) -> std::optional<std::string> {
    // The path ends in b1.app/Contents/Info.plist; two steps up and the stem give "b1", the key
    // into the table.
    const std::string exec = p.parent_path().parent_path().stem().string();
    if (k == "CFBundleExecutable") return exec;
    if (k == "CFBundleName") {
      for (const auto& [e, n] : found)
        if (e == exec) return n;
    }
    // Other keys, such as the identifier, are reported absent, which the listing must accept.
    return std::nullopt;
  };
  // Directory order is the file system's; feed the bundles one folder each to fix discovery order.
  std::vector<fs::path> folders;
  for (const auto& [exec, name] : found) {
    fs::create_directories(root_ / ("f-" + exec));
    // The bundle must really exist on disk although the reader never opens it, because the listing
    // checks for Info.plist first.
    fs::rename(root_ / (exec + ".app"), root_ / ("f-" + exec) / (exec + ".app"));
    folders.push_back(root_ / ("f-" + exec));
  }
  std::vector<std::string> names;
  for (const auto& app : list_installed_apps(folders, read)) names.push_back(app.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alp", "Alpha", "Beta", "beta", "zoom",
                                             "\xC3\x89"
                                             "cole"}));
}

TEST(ApplicationFolders, HomeRules) {
  auto env = [](std::optional<std::string> home) {
    // Only HOME is answered; the value is held by copy so that the lambda can be returned.
    return [home](std::string_view name) { return name == "HOME" ? home : std::nullopt; };
  };
  using V = std::vector<fs::path>;
  EXPECT_EQ(application_folders(env(std::nullopt)),
            (V{"/Applications", "/Applications/Utilities"}));
  EXPECT_EQ(application_folders(env("/home/u")),
            (V{"/Applications", "/Applications/Utilities", "/home/u/Applications"}));
  // An empty HOME is still valid text, and joining it with "Applications" gives a relative path.
  EXPECT_EQ(application_folders(env("")),
            (V{"/Applications", "/Applications/Utilities", "Applications"}));
  // The byte FF can never occur in UTF-8, so the home folder is left out.
  EXPECT_EQ(application_folders(env("/home/\xFF")),
            (V{"/Applications", "/Applications/Utilities"}));
}

TEST(PlistValue, RunsTheToolWithThreeArgumentsAndTrims) {
  const fs::path dir = fs::temp_directory_path() / ("bm-plist-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "Info.plist") << "CFBundleName=  Name With Spaces \t\n";
  const sys::ToolPath tools(fs::path(BM_SOURCE_DIR) / "tests/fakes/bin");
  EXPECT_EQ(plist_value(tools, dir / "Info.plist", "CFBundleName"), "Name With Spaces");
  EXPECT_EQ(plist_value(tools, dir / "Info.plist", "Missing"), std::nullopt);
  // The tool folder given here holds only Info.plist, so the tool cannot be found, and that must
  // give no value instead of an error.
  EXPECT_EQ(plist_value(sys::ToolPath(dir), dir / "Info.plist", "CFBundleName"), std::nullopt)
      << "no PlistBuddy on this machine: no value";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brindlemar_lib::installed_apps
