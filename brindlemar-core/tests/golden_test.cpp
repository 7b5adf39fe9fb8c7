// Each golden case is the argument object of build_xray_config (<name>.args.json) and the exact
// compact document it must produce (<name>.json), both written by hand.
#include "golden.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "brindlemar/desktop.h"

namespace brindlemar {
namespace {

TEST(GoldenDocuments, MatchByteForByte) {
  const auto names = golden_names();
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto args = parse_json_strict(read_golden(name + ".args.json"));
    ASSERT_TRUE(args.has_value()) << args.error();
    auto doc = build_golden(*args);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    std::string want = read_golden(name + ".json");
    while (!want.empty() && want.back() == '\n') want.pop_back();
    EXPECT_EQ(dump_json(*doc), want);
  }
}

}  // namespace
}  // namespace brindlemar
