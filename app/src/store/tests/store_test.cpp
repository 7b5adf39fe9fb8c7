#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace brindlemar_lib::store {
namespace {

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("bm-store-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    data_ = root_ / "data";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  std::optional<fs::path> data_;
};

TEST_F(Store, KeyToFileTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"subscriptions", "subscriptions.json"},
      {"../secret", "___secret.json"},
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "____.json"},  // four Cyrillic letters
      {"a.b", "a_b.json"},
      {"a+b", "a_b.json"},
      {"a_b", "a_b.json"},
      {"a-b", "a-b.json"},
      {"", ".json"},
      {"x/y\\z", "x_y_z.json"},
      {"\xF0\x9F\x98\x80", "_.json"},
      {"a\xE0\xA4\x95\xE2\x82\xAC"
       "b",
       "a__b.json"},  // U+0915 and the euro sign, three bytes each
  };
  for (const auto& [key, file] : cases) EXPECT_EQ(store_file_name(key), file) << key;
}

TEST_F(Store, SetThenGetAndSharedFiles) {
  EXPECT_EQ(store_get(data_, "never").value(),
            std::optional<std::string>());  // no store folder yet
  EXPECT_FALSE(fs::exists(*data_ / "store"));
  ASSERT_TRUE(store_set(data_, "a.b", "first").has_value());
  ASSERT_TRUE(store_set(data_, "a_b", "second").has_value());
  EXPECT_EQ(store_get(data_, "a.b").value(), std::optional<std::string>("second"));
  ASSERT_TRUE(store_set(data_, "empty", "").has_value());
  EXPECT_EQ(store_get(data_, "empty").value(), std::optional<std::string>(""));
  ASSERT_TRUE(store_set(data_, "id", "sub-123 not json").has_value());
  EXPECT_EQ(store_get(data_, "id").value(), std::optional<std::string>("sub-123 not json"));
  ASSERT_TRUE(store_set(data_, "", "v").has_value());
  EXPECT_TRUE(fs::exists(*data_ / "store" / ".json"));
  ASSERT_TRUE(store_set(data_, "../secret", "s").has_value());
  EXPECT_TRUE(fs::exists(*data_ / "store" / "___secret.json"));
  EXPECT_FALSE(fs::exists(*data_ / "secret.json"));
  for (const auto& e : fs::directory_iterator(*data_ / "store")) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST_F(Store, PrivateModes) {
  ASSERT_TRUE(store_set(data_, "k", "v").has_value());
  struct stat st {};
  ASSERT_EQ(stat((*data_ / "store").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(data_->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((*data_ / "store" / "k.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Store, Failures) {
  EXPECT_EQ(store_set(std::nullopt, "k", "v").error(), "unknown path");
  EXPECT_EQ(store_get(std::nullopt, "k").error(), "unknown path");

  ASSERT_TRUE(store_set(data_, "bad", "x").has_value());
  std::ofstream(*data_ / "store" / "bad.json", std::ios::binary) << "ok\xFF";
  EXPECT_EQ(store_get(data_, "bad").error(), "stream did not contain valid UTF-8");

  fs::create_directories(*data_ / "store" / "dir.json");
  EXPECT_EQ(store_get(data_, "dir").error(), "Is a directory (os error 21)");

  // A rename that fails (the target is a non-empty folder) keeps the old value and reports why.
  ASSERT_TRUE(store_set(data_, "keep", "old").has_value());
  fs::remove(*data_ / "store" / "keep.json");
  fs::create_directories(*data_ / "store" / "keep.json" / "child");
  auto failed = store_set(data_, "keep", "new");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().find("os error") != std::string::npos) << failed.error();
  EXPECT_TRUE(fs::is_directory(*data_ / "store" / "keep.json"));

  // A data folder that is a plain file cannot hold the store.
  std::ofstream(root_ / "file") << "x";
  auto blocked = store_set(root_ / "file", "k", "v");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().find("os error") != std::string::npos) << blocked.error();
}

// store_get answers on the main thread: what stands at a key's file never holds it (a FIFO
// without a writer, a device without an end); each answers an error at once.
TEST_F(Store, AFifoOrDeviceAtAKeysFileAnswersAnErrorAtOnce) {
  ASSERT_TRUE(store_set(data_, "k", "v").has_value());
  const fs::path dir = *data_ / "store";
  ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
  const struct {
    const char* key;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"fifo", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"link to a fifo", [&](const fs::path& f) { fs::create_symlink(root_ / "fifo", f); }},
      {"link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const fs::path file = store_file_path(dir, c.key);
    c.plant(file);
    auto answer = std::async(std::launch::async, [&] { return store_get(data_, c.key); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Lets the blocked read go before the test fails.
      ADD_FAILURE() << "store_get did not answer";
      std::ofstream(file) << "x";
    }
    auto got = answer.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "Invalid argument (os error 22)");
  }
  EXPECT_EQ(store_get(data_, "k").value(), std::optional<std::string>("v"));
}

// Bytes that are not UTF-8 cannot be answered; they move aside before the key's next write can
// replace them, each broken file under a name of its own.
TEST_F(Store, AFileThatIsNotUtf8IsSetAsideAndTheKeyCanBeWrittenAgain) {
  const fs::path dir = *data_ / "store";
  struct Case {
    std::string bytes;
    std::string aside;  // the file it is kept in
  };
  const Case cases[] = {
      {"\xFF\xFE", "a_b-unreadable-1.json"},
      {"[{\"url\":\"x\xC3\"}]", "a_b-unreadable-2.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aside);
    ASSERT_TRUE(store_set(data_, "a.b", "x").has_value());
    std::ofstream(dir / "a_b.json", std::ios::binary) << c.bytes;
    EXPECT_EQ(store_get(data_, "a.b").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(store_get(data_, "a.b").value(), std::nullopt);
    std::ifstream kept(dir / c.aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.bytes);
    ASSERT_TRUE(store_set(data_, "a.b", "[]").has_value());
    EXPECT_EQ(store_get(data_, "a.b").value(), "[]");
  }
  // A readable value is never moved.
  EXPECT_EQ(store_get(data_, "a.b").value(), "[]");
  EXPECT_FALSE(fs::exists(dir / "a_b-unreadable-3.json"));
}

// A file replaced after it was read holds a newer value: it stays where it is. The one that was
// read goes aside.
TEST_F(Store, SetAsideMovesOnlyTheFileThatWasRead) {
  const fs::path dir = *data_ / "store";
  const fs::path file = dir / "a_b.json";
  const struct {
    const char* what;
    bool replaced;
  } cases[] = {{"replaced since", true}, {"the same file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    ASSERT_TRUE(store_set(data_, "a.b", "\xFF").has_value());
    struct stat read {};
    ASSERT_EQ(stat(file.c_str(), &read), 0);
    if (c.replaced) {
      ASSERT_TRUE(store_set(data_, "a.b", "[1]").has_value());
    }
    set_aside(dir, "a.b", file, read);
    EXPECT_EQ(fs::exists(file), c.replaced);
    EXPECT_EQ(fs::exists(dir / "a_b-unreadable-1.json"), !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(store_get(data_, "a.b").value(), "[1]");
    }
  }
}

// Writers of one key at the same time: every write succeeds, every read is one whole value, and
// the key ends up holding one of them.
TEST_F(Store, ConcurrentWritersAndReaders) {
  struct Case {
    std::string key;
    int writers;
    int writes_each;
    std::size_t size;
  };
  const Case cases[] = {
      {"subscriptions", 4, 25, 200000},
      {"", 3, 20, 1},  // the empty key's file ".json"
      {"small", 8, 50, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::set<std::string> values;
    for (int w = 0; w < c.writers; ++w)
      values.insert(std::string(c.size, static_cast<char>('a' + w)));
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (const std::string& value : values) {
      threads.emplace_back([&, value] {
        for (int i = 0; i < c.writes_each; ++i) {
          if (!store_set(data_, c.key, value)) ++failures;
        }
      });
    }
    std::thread reader([&] {
      while (writing) {
        auto read = store_get(data_, c.key);
        if (!read) {
          ++failures;
        } else if (*read && !values.contains(**read)) {
          ++torn;
        }
      }
    });
    for (auto& t : threads) t.join();
    writing = false;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    auto last = store_get(data_, c.key);
    ASSERT_TRUE(last && *last);
    EXPECT_TRUE(values.contains(**last));
    for (const auto& e : fs::directory_iterator(*data_ / "store")) {
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
    }
  }
}

}  // namespace
}  // namespace brindlemar_lib::store
