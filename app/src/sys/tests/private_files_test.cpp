/*
 * Checks on a real file system that private folders end up with mode 0700 and private files with
 * 0600, including when something looser stood at the path before. Each test works below the
 * fixture's temporary folder, prepares what is already there, calls make_private_dir() or
 * write_private_file(), and then looks at modes, contents and leftover names. Failures are
 * provoked too, and compared by their error and by what remains in the folder.
 */
#include "sys/private_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "testing/forked.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::sys {
namespace {

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask also keeps
// the setuid, setgid and sticky bits, so a match with 0700 means that none of them is set.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PrivateFiles : public ::testing::Test {
 protected:
  brindlemar_lib::testing::TempDir dir_{"private"};
  // Initialised from dir_, so it must stay declared after it.
  const fs::path& root_ = dir_.path();
};

TEST_F(PrivateFiles, FolderIsMadeOrTightened) {
  struct Case {
    const char* name;
    std::optional<fs::perms> existing;  // none: the folder does not exist yet
  };
  const Case cases[] = {
      {"new/nested", std::nullopt},
      {"loose", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read},
      {"already", fs::perms::owner_all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_ / c.name;
    if (c.existing) {
      fs::create_directories(dir);
      // Sets the mode exactly, here 0774 for "loose", whereas the mode that create_directories
      // gives depends on the umask.
      fs::permissions(dir, *c.existing);
    }
    ASSERT_TRUE(make_private_dir(dir).has_value());
    EXPECT_EQ(mode_of(dir), 0700u);
  }
  EXPECT_EQ(mode_of(root_ / "new"), 0700u);  // a parent it made
  // A plain file in the folder's place is an error, not something to replace.
  std::ofstream(root_ / "plain") << "x";
  auto refused = make_private_dir(root_ / "plain");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::file_exists);
}

TEST_F(PrivateFiles, FileIsReplacedWholeAndPrivate) {
  struct Case {
    const char* name;
    void (*before)(const fs::path& target, const fs::path& outside);
  };
  const Case cases[] = {
      {"new", [](const fs::path&, const fs::path&) {}},
      {"readable by others",
       [](const fs::path& target, const fs::path&) {
         // Longer than the "new" written later, so old bytes left behind by an overwrite without
         // truncation would show up in the comparison.
         std::ofstream(target) << "old contents that are longer";
         fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
       }},
      // A link put in the file's place is replaced, not written through.
      {"link", [](const fs::path& target,
                  const fs::path& outside) { fs::create_symlink(outside, target); }},
  };
  const fs::path outside = root_ / "outside";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case; in the link case a write that followed the link would change
    // this text.
    std::ofstream(outside) << "untouched";
    const fs::path target = root_ / (std::string(c.name) + ".json");
    c.before(target, outside);
    ASSERT_TRUE(write_private_file(target, "new").has_value());
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read(outside), "untouched");
  }
  // Successful writes must not leave their temporary files next to the targets either.
  for (const auto& e : fs::directory_iterator(root_)) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
  auto missing = write_private_file(root_ / "no-such-folder" / "f", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// A write that fails at its rename or in the middle of the contents reports it and leaves
// neither a temporary file nor a change behind.
TEST_F(PrivateFiles, FailedWriteLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    std::errc error;
    // Gives text and not an error code because one case gets its result as a string from a forked
    // child.
    std::function<std::string(const fs::path& target)> write;  // the error's text, or "written"
    std::vector<std::string> remains;                          // what the folder holds after
  };
  const auto attempt = [](const fs::path& target, std::string_view bytes) {
    auto written = write_private_file(target, bytes);
    return written ? std::string("written") : written.error().message();
  };
  const Case cases[] = {
      {"a folder with contents stands in the file's place",
       std::errc::is_a_directory,
       [&](const fs::path& target) {
         // A file cannot be renamed over a folder, so this write fails only once its contents are
         // ready to be put in place.
         fs::create_directories(target / "inside");
         return attempt(target, "new");
       },
       {"settings.json", "settings.json/inside"}},
      // The limit is per process, so the write runs in a child of its own.
      {"the contents outgrow the file size limit",
       std::errc::file_too_large,
       [&](const fs::path& target) {
         return brindlemar_lib::testing::in_forked_child([&] {
           // Exceeding the limit raises SIGXFSZ, which ends the process by default; when it is
           // ignored, the write call fails with EFBIG and the error can be reported.
           signal(SIGXFSZ, SIG_IGN);
           // Only 4 of the 22 bytes fit, so the failure comes after part of the contents could be
           // written.
           const rlimit limit{4, 4};
           if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
           return attempt(target, "longer than four bytes");
         });
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / c.name;
    fs::create_directories(folder);
    EXPECT_EQ(c.write(folder / "settings.json"), std::make_error_code(c.error).message());
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      left.push_back(fs::relative(e.path(), folder).string());
    }
    // Directory iteration has no fixed order, so the names are sorted to match the order in
    // remains.
    std::ranges::sort(left);
    EXPECT_EQ(left, c.remains);
  }
}

}  // namespace
}  // namespace brindlemar_lib::sys
