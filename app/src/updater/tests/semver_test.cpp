/*
 * Tests parse_semver and compare_semver through their public results. One test reads a list of
 * versions in rising order from the source tree and compares every pair in both directions; the
 * others use tables of spellings that must rank equal or must not parse.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace brindlemar_lib::updater {
namespace {

std::vector<std::string> precedence_list() {
  std::ifstream in(BM_SOURCE_DIR "/app/src/updater/tests/semver_precedence.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

TEST(SemVer, OrdersThePrecedenceListPairwise) {
  const auto list = precedence_list();
  // A missing or cut-down list file would otherwise let the loops pass without comparing anything.
  ASSERT_GT(list.size(), 20u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto a = parse_semver(list[i]);
    ASSERT_TRUE(a) << list[i];
    EXPECT_EQ(compare_semver(*a, *a), 0) << list[i];
    // Comparing with all later entries, not just the next one, also shows that the order is
    // transitive.
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      auto b = parse_semver(list[j]);
      ASSERT_TRUE(b) << list[j];
      EXPECT_LT(compare_semver(*a, *b), 0) << list[i] << " < " << list[j];
      EXPECT_GT(compare_semver(*b, *a), 0) << list[j] << " > " << list[i];
    }
  }
}

TEST(SemVer, BuildMetadataAndTheTagPrefixDoNotChangePrecedence) {
  struct Case {
    const char* a;
    const char* b;
  };
  for (const auto& c : std::vector<Case>{{"1.0.0+20130313144700", "1.0.0"},
                                         {"1.0.0-beta+exp.sha.5114f85", "1.0.0-beta"},
                                         {"v3.0.5", "3.0.5"},
                                         {"1.0.0+a", "1.0.0+b"}}) {
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_semver(*a, *b), 0) << c.a << " = " << c.b;
  }
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  for (const char* text :
       {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.02.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
        "1.0.0+a_b", "a.b.c", "1.0.0 ", " 1.0.0", "18446744073709551616.0.0",
        "1.0.0-99999999999999999999", "vv1.0.0", "-1.0.0", "1.0.0-é"}) {
    // The table includes numbers too large for 64 bits, such as 18446744073709551616, which is
    // 2^64, as a major version.
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace brindlemar_lib::updater
