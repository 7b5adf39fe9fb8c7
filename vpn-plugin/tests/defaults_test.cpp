/*
 * Exercises the file-backed store on real files in a temporary folder that each test gets for
 * itself. The store is given write_whole as its writer, and the results are read back from disk
 * rather than through the store. The cases cover keeping other keys, replacing text that is no
 * JSON object, a path that cannot be written, and many threads writing at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "brindlemar_vpn/commands.h"

namespace fs = std::filesystem;

namespace brindlemar_vpn {
namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A plain whole-file writer: a temporary file renamed over the target.
bool write_whole(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  // The error is not checked here: if the folder is missing, opening the temporary file fails and
  // gives false.
  fs::create_directories(file.parent_path(), ec);
  // The name differs between processes but not between threads, so writes to one file within a
  // process must take turns, as the store's mutex makes them do.
  const fs::path tmp = file.string() + ".tmp-" + std::to_string(getpid());
  if (!(std::ofstream(tmp, std::ios::binary) << bytes)) return false;
  fs::rename(tmp, file, ec);
  return !ec;
}

class FileDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; the removal below clears what an
    // earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() /
           ("bm-group-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileDefaults, StoresTextValuesKeepingOtherKeys) {
  desktop::FileGroupDefaults defaults(dir_ / desktop::kGroupSuite, write_whole);
  ASSERT_TRUE(defaults.set("other", "x"));
  ASSERT_TRUE(defaults.set("snapshot", R"({"a":1})"));
  ASSERT_TRUE(defaults.set("snapshot", R"({"a":2})"));
  // The value is stored as a string, not as nested JSON, hence the escaped quotes.
  EXPECT_EQ(read(defaults.file()), R"({"other":"x","snapshot":"{\"a\":2}"})");
}

// A file that holds no JSON object is replaced by one that holds the new value.
TEST_F(FileDefaults, AnUnreadableFileIsReplaced) {
  desktop::FileGroupDefaults defaults(dir_ / desktop::kGroupSuite, write_whole);
  for (const char* held : {"[1,", "[1]", "\"x\"", "5", "null"}) {
    ASSERT_TRUE(write_whole(defaults.file(), held)) << held;
    ASSERT_TRUE(defaults.set("snapshot", "{}")) << held;
    EXPECT_EQ(read(defaults.file()), R"({"snapshot":"{}"})") << held;
  }
}

TEST_F(FileDefaults, UnwritableSuiteIsNoError) {
  fs::create_directories(dir_);
  // A plain file in the middle of the path means no folder can be created below it.
  std::ofstream(dir_ / "blocker") << "file, not a folder";
  desktop::FileGroupDefaults defaults(dir_ / "blocker" / desktop::kGroupSuite, write_whole);
  EXPECT_FALSE(defaults.set("snapshot", "{}"));
  EXPECT_EQ(brindlemar::dump_json(write_widget_snapshot({}, defaults)), R"({"ok":true})");
}

TEST_F(FileDefaults, ConcurrentWritesLeaveOneWholeSnapshot) {
  desktop::FileGroupDefaults defaults(dir_ / desktop::kGroupSuite, write_whole);
  std::set<std::string> written;
  std::vector<WriteWidgetRequest> requests(32);
  for (int i = 0; i < 32; ++i) {
    requests[static_cast<std::size_t>(i)].ping = i;
    // Each request has its own city length, from 1000 to 1031, so a mix of two writes would match
    // none of the expected texts.
    requests[static_cast<std::size_t>(i)].city =
        std::string(1000 + static_cast<std::size_t>(i), 'c');
    written.insert(brindlemar::dump_json(widget_snapshot(requests[static_cast<std::size_t>(i)])));
  }
  std::vector<std::thread> threads;
  // Threads hold references into `requests`, which is not resized after this and outlives the
  // joins.
  for (auto& r : requests)
    threads.emplace_back([&defaults, &r] { write_widget_snapshot(r, defaults); });
  for (auto& t : threads) t.join();
  auto stored = brindlemar::parse_json_strict(read(defaults.file()));
  ASSERT_TRUE(stored.has_value());
  // Any of the 32 may be written last, so the test asks only that the stored text is one of them,
  // whole.
  EXPECT_TRUE(written.contains((*stored)["snapshot"].get<std::string>()));
}

}  // namespace
}  // namespace brindlemar_vpn
