/*
 * Checks how app_data_dir() picks its folder from an environment passed in as a lookup function,
 * so the cases need not change the real variables.
 */
#include "sys/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace brindlemar_lib::sys {
namespace {

// The lookup owns its map and can outlive the argument. An absent name gives nullopt, which is
// distinct from a variable set to an empty string.
EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    if (auto it = vars.find(std::string(name)); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.brindlemar.app"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data/com.brindlemar.app"},
      // A relative XDG_DATA_HOME is invalid by the base-directory rules and ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}}, "/home/u/.local/share/com.brindlemar.app"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/home/u/.local/share/com.brindlemar.app"},
  };
  for (const auto& c : cases) {
    auto dir = app_data_dir(fake_env(c.env));
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(AppDataDir, WithoutHomeUsesThePasswordDatabase) {
  // With no variables set, the folder depends on the account running the test, so only its being
  // absolute and its last part are checked.
  auto dir = app_data_dir(fake_env({}));
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), "com.brindlemar.app");
}

}  // namespace
}  // namespace brindlemar_lib::sys
