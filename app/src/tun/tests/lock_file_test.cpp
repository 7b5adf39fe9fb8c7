/*
 * Checks reading the lock and choosing its folder against real files in a temporary folder. Both
 * tests walk a table of cases: one compares what the reader returns for a path and an expected
 * owner, the other feeds a made-up environment to the folder choice. Objects to read are planted
 * as the loop reaches them, but runtime folders are made while their table is being filled, so the
 * order of those rows matters.
 */
#include "tun/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::tun {
namespace {

// Whatever stands at the name, the reader answers at once, and only the owner's regular file is
// read.
TEST(LockFile, OnlyTheOwnersRegularFileIsRead) {
  testing::TempDir dir("tun-lock-read");
  const fs::path own = dir / "own";
  std::ofstream(own) << "7\n";
  const struct {
    const char* what;
    std::function<fs::path()> plant;
    // The owner the reader is told to demand. Asking for geteuid() + 1 makes the test's own file
    // count as someone else's without a chown, which would need root.
    uid_t owner;
    std::optional<std::string> read;
  } cases[] = {
      {"the owner's file", [&] { return own; }, geteuid(), "7\n"},
      {"someone else's file", [&] { return own; }, geteuid() + 1, std::nullopt},
      {"a FIFO nobody writes to",
       [&] {
         // A plain blocking open for reading waits until a writer comes, so a reader that opened
         // this way would hang here.
         mkfifo((dir / "fifo").c_str(), 0666);
         return dir / "fifo";
       },
       geteuid(), std::nullopt},
      {"a link to the owner's file",
       [&] {
         fs::create_symlink(own, dir / "link");
         return dir / "link";
       },
       geteuid(), std::nullopt},
      {"a folder",
       [&] {
         fs::create_directory(dir / "folder");
         return dir / "folder";
       },
       geteuid(), std::nullopt},
      {"a device", [] { return fs::path("/dev/zero"); }, 0, std::nullopt},
      {"nothing", [&] { return dir / "missing"; }, geteuid(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_small_file(c.plant(), c.owner), c.read);
  }
  std::ofstream(dir / "long") << std::string(100, '1');
  // A long file is cut, not refused: 100 bytes go in and the first 64 come back.
  EXPECT_EQ(read_small_file(dir / "long", geteuid()), std::string(64, '1')) << "at most the limit";
}

TEST(LockFile, RuntimeFolderOnlyWhenNobodyElseCanWriteIt) {
  testing::TempDir dir("tun-lock-dir");
  const fs::path data = dir / "data";
  const auto folder = [&](const char* name, fs::perms perms) {
    fs::create_directory(dir / name);
    fs::permissions(dir / name, perms);
    return (dir / name).string();
  };
  const fs::perms owner = fs::perms::owner_all;
  const struct {
    const char* what;
    std::optional<std::string> runtime;
    bool used;
  } cases[] = {
      {"the user's own private folder", folder("private", owner), true},
      {"readable by others, writable by the user alone",
       folder("readable", owner | fs::perms::group_read | fs::perms::others_read), true},
      {"writable by the group", folder("group", owner | fs::perms::group_write), false},
      {"writable by everyone, sticky", folder("sticky", fs::perms::all | fs::perms::sticky_bit),
       false},
      {"a link to a private folder",
       [&] {
         // Run at once, while the table is filled; the first row has already made "private", the
         // link's target.
         fs::create_directory_symlink(dir / "private", dir / "link");
         return (dir / "link").string();
       }(),
       false},
      {"a relative name", "private", false},
      {"a relative name that leads to the private folder from here",
       fs::relative(dir / "private", fs::current_path()).string(), false},
      {"a missing folder", (dir / "missing").string(), false},
      {"empty", "", false},
      {"unset", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const sys::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      return name == "XDG_RUNTIME_DIR" ? c.runtime : std::nullopt;
    };
    const auto chosen = lock_dir(env, data);
    ASSERT_TRUE(chosen.has_value());
    // A refused runtime folder is no error, the data folder takes its place. The runtime value is
    // dereferenced only for used rows, so the unset one is never touched.
    EXPECT_EQ(*chosen, c.used ? fs::path(*c.runtime) : data);
  }
  const sys::EnvLookup none = [](std::string_view) { return std::nullopt; };
  // With neither folder known, the data folder's own error comes back unchanged.
  const auto unknown = lock_dir(none, std::unexpected(std::string("no home")));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "no home");
}

}  // namespace
}  // namespace brindlemar_lib::tun
