/*
 * Checks file reading against real files in a temporary folder: whole-file reads by path, which
 * answer either the exact bytes or an error code, and reads from an open descriptor, which take an
 * optional limit and go on from the current offset.
 */
#include "sys/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::sys {
namespace {

TEST(ReadFile, AnswersTheBytesOrTheSystemsReason) {
  brindlemar_lib::testing::TempDir dir("read-file");
  const std::string big(200000, 'x');  // more than one read's buffer
  // The length is given because the constructor from a bare literal would stop at the zero byte
  // and keep only "a".
  const std::string binary("a\0\xff\n", 4);
  std::ofstream(dir / "big", std::ios::binary) << big;
  std::ofstream(dir / "binary", std::ios::binary) << binary;
  std::ofstream(dir / "empty", std::ios::binary);
  fs::create_symlink(dir / "binary", dir / "link");
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    // Without a value the case must fail with `error`; the empty file's "" is a value, so that
    // read still has to succeed.
    std::optional<std::string> bytes;
    std::errc error;
  };
  const Case cases[] = {
      {"big", big, {}},
      {"binary", binary, {}},
      {"empty", "", {}},
      {"link", binary, {}},
      {"missing", std::nullopt, std::errc::no_such_file_or_directory},
      {"folder", std::nullopt, std::errc::is_a_directory},
      {"missing/below", std::nullopt, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_file(dir / c.name);
    if (c.bytes) {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(ReadToEnd, StopsAtTheLimitAndReadsOnFromWhereTheDescriptorIs) {
  brindlemar_lib::testing::TempDir dir("read-to-end");
  std::ofstream(dir / "text", std::ios::binary) << "0123456789";
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""}, {4, "0123"}, {10, "0123456789"}, {11, "0123456789"}};
  for (const auto& [limit, bytes] : cases) {
    // Opened anew for each case, so that the first read starts at offset 0: with limit 4 it takes
    // "0123" and the second read gets "456789".
    const int fd = open((dir / "text").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_to_end(fd, limit), bytes) << limit;
    // What is left after the limit is still there for the next read.
    EXPECT_EQ(read_to_end(fd), std::string("0123456789").substr(bytes.size())) << limit;
    close(fd);
  }
  EXPECT_EQ(read_to_end(-1).error(), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace brindlemar_lib::sys
