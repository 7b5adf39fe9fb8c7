/*
 * Checks how the window's first background colour is parsed, kept in a file and read back. A table
 * of texts drives first_frame_colour, which yields a colour or nothing. The file tests then write
 * through keep_first_frame_colour or directly to disk, and expect read_first_frame_colour to fall
 * back to #0d0f13 when the content is unusable.
 */
#include "shell/first_frame.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace brindlemar_lib::shell {
namespace {

struct ColourCase {
  const char* text;
  std::optional<std::string> colour;
};

class FirstFrameColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(FirstFrameColour, OnlySixHexDigitsAfterTheHash) {
  EXPECT_EQ(first_frame_colour(GetParam().text), GetParam().colour);
}

// Accepted text comes back in lower case, so "#F3F5F9" gives "#f3f5f9". Length is exact: three
// digits, eight digits or a trailing newline give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Texts, FirstFrameColour,
    ::testing::Values(ColourCase{"#f3f5f9", "#f3f5f9"}, ColourCase{"#F3F5F9", "#f3f5f9"},
                      ColourCase{"#0d0f13", "#0d0f13"}, ColourCase{"f3f5f9", std::nullopt},
                      ColourCase{"#fff", std::nullopt}, ColourCase{"#f3f5f9ff", std::nullopt},
                      ColourCase{"#f3f5fg", std::nullopt}, ColourCase{"#f3f5f9\n", std::nullopt},
                      ColourCase{"red", std::nullopt}, ColourCase{"", std::nullopt}));

TEST(FirstFrameFile, KeptColourIsReadAtTheNextStart) {
  testing::TempDir dir("first-frame");
  // The test does not create "webview" itself, so keeping a colour has to work without that help.
  const auto file = first_frame_file(dir.path() / "webview");
  EXPECT_EQ(read_first_frame_colour(file), "#0d0f13") << "nothing kept yet: the dark background";
  ASSERT_TRUE(keep_first_frame_colour(file, "#f3f5f9"));
  EXPECT_EQ(read_first_frame_colour(file), "#f3f5f9");
  ASSERT_TRUE(keep_first_frame_colour(file, "#0d0f13"));
  EXPECT_EQ(read_first_frame_colour(file), "#0d0f13");
}

TEST(FirstFrameFile, AnythingButAColourReadsAsTheDarkBackground) {
  testing::TempDir dir("first-frame");
  const auto file = first_frame_file(dir.path());
  for (const char* text : {"#f3f5f9 ", "url(x)", ""}) {
    // The temporary stream closes at the end of this statement, which flushes the text before the
    // read below.
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_EQ(read_first_frame_colour(file), "#0d0f13") << "'" << text << "'";
  }
  // The file has to go first, because a directory cannot take a name that a file still holds.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(read_first_frame_colour(file), "#0d0f13") << "a folder in its place";
}

}  // namespace
}  // namespace brindlemar_lib::shell
