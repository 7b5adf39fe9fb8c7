/*
 * Checks that a code is joined to its standard reason phrase, and that 599, which has none, comes
 * back as the bare number.
 */
#include "http/status_reason.h"

#include <gtest/gtest.h>

namespace brindlemar_lib::http {
namespace {

TEST(StatusReason, StandardPhrases) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(status_with_reason(418), "418 I'm a teapot");
  EXPECT_EQ(status_with_reason(302), "302 Found");
  EXPECT_EQ(status_with_reason(599), "599");
}

}  // namespace
}  // namespace brindlemar_lib::http
