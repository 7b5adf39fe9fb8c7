#include "brindlemar/base64.h"

#include <gtest/gtest.h>

namespace brindlemar {
namespace {

// RFC 4648 section 10.
const std::pair<std::string, std::string> kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothWays) {
  for (const auto& [plain, encoded] : kVectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  auto decoded = base64_decode(base64_encode(bytes));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, bytes);
}

TEST(Base64, RejectsNonCanonicalAndForeignInput) {
  const char* rejected[] = {
      "QR==",        // unused bits set
      "Zm9=",        // unused bits set (one pad)
      "Q===",        // too much padding
      "QQ",          // padding missing
      "Zm9v Yg==",   // inner space
      "Zm9v\nYg==",  // newline
      "Zm9vYg==\n",
      "Zm9v-_==",  // URL-safe alphabet
      "Zg==Zg==",  // padding before the end
      "Z=g=",       "====",
  };
  for (const char* text : rejected) {
    auto decoded = base64_decode(text);
    EXPECT_FALSE(decoded.has_value()) << text;
  }
}

}  // namespace
}  // namespace brindlemar
