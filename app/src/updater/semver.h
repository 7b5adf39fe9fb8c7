#pragma once

// Semantic versions (semver.org 2.0.0): the updater compares the feed's version with the running
// one by precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlemar_lib::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;                    // ignored by precedence
};

// A strict parse; one leading "v" is allowed, as release tags carry it. None for anything else
// that is not a version (leading zeros, empty identifiers, stray characters).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative when a < b, 0 when equal (build metadata ignored), positive when a > b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace brindlemar_lib::updater
