#include "network/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "test_server.h"

namespace brindlemar_lib::network {
namespace {

namespace fs = std::filesystem;

using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

const fs::path kFakes = fs::path(BM_SOURCE_DIR) / "tests/fakes/bin";
constexpr const char* kUuid = "5A3C9E42-7D1B-4F8A-9C61-2E0B8D4F7A13";

// A tool folder holding one script.
fs::path tool_dir_with(const std::string& name, const std::string& script) {
  fs::path dir = make_temp_dir("bm-tools");
  write_file(dir / name, "#!/bin/sh\n" + script);
  fs::permissions(dir / name, fs::perms::owner_all);
  return dir;
}

TEST(DeviceTools, FakesGiveTheMacFormatsTrimmed) {
  sys::ToolPath tools(kFakes);
  EXPECT_EQ(os_version(tools), "14.4.1");
  EXPECT_EQ(device_model(tools), "Mac14,2");
  EXPECT_EQ(ioreg_platform_uuid(tools), kUuid);
}

TEST(DeviceTools, MissingOrSilentToolsGiveEmptyTexts) {
  // An empty override folder: the macOS paths do not exist here (sysctl does, and knows no
  // hw.model).
  sys::ToolPath none(make_temp_dir("bm-empty-tools"));
  EXPECT_EQ(os_version(none), "");
  EXPECT_EQ(device_model(none), "");
  EXPECT_EQ(ioreg_platform_uuid(none), std::nullopt);

  sys::ToolPath silent(tool_dir_with("sw_vers", "printf ' \\t\\n'; exit 3\n"));
  EXPECT_EQ(os_version(silent), "");
}

TEST(IoregParse, CandidateLines) {
  const struct {
    const char* name;
    std::string output;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "  \"IOPlatformUUID\" = \"ABC-1\"\n", "ABC-1"},
      {"crlf and padding", "x\r\n  \"IOPlatformUUID\" = \"  ABC-2 \"\r\n", "ABC-2"},
      {"unquoted value skipped, next line used",
       "\"IOPlatformUUID\" = ABC\n\"IOPlatformUUID\" = \"DEF\"\n", "DEF"},
      {"blank quoted value skipped", "\"IOPlatformUUID\" = \"   \"\n", std::nullopt},
      {"no closing quote", "\"IOPlatformUUID\" = \"ABC\n", std::nullopt},
      {"name anywhere in the line", "IOPlatformUUIDs = \"X\"", "X"},
      {"other keys ignored", "\"IOPlatformSerialNumber\" = \"S\"\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"lower-case kept", "\"IOPlatformUUID\" = \"abc-def\"\n", "abc-def"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ioreg_platform_uuid(c.output), c.want) << c.name;
}

TEST(GeneratedHwid, FormatAndClockBeforeEpoch) {
  using namespace std::chrono;
  const system_clock::time_point t{
      duration_cast<system_clock::duration>(nanoseconds(0x1a2b3c4d5e6fLL))};
  EXPECT_EQ(generated_hwid(t, 0x4d2), "brml-1a2b3c4d5e6f-4d2");
  EXPECT_EQ(generated_hwid(system_clock::time_point{} - hours(24), 7), "brml-0-7");
  EXPECT_EQ(generated_hwid(system_clock::time_point{}, 16), "brml-0-10");
}

// The identifier and the file after the call, by the file's state before it and by ioreg.
TEST(ResolveHwid, FileStateByIoreg) {
  const fs::path no_ioreg = make_temp_dir("bm-no-ioreg");
  const std::regex generated("brml-[0-9a-f]+-[0-9a-f]+");
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: missing
    bool with_ioreg;
    std::optional<std::string> want_id;  // none: a generated one
    bool file_unchanged;
  } cases[] = {
      {"missing, uuid", std::nullopt, true, kUuid, false},
      {"missing, no uuid", std::nullopt, false, std::nullopt, false},
      {"word with blanks kept as is", "  word\n", true, "word", true},
      {"word without uuid", "  word\n", false, "word", true},
      {"only blanks, uuid", "   \t\n", true, kUuid, false},
      {"only blanks, no uuid", "  ", false, std::nullopt, false},
      {"empty, uuid", "", true, kUuid, false},
      {"not utf-8, uuid", "\xff\xfe\x41", true, kUuid, false},
      {"unicode blanks around", "\u3000id-1\u00a0", true, "id-1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = make_temp_dir("bm-data") / "nested" / "com.brindlemar.app";
    if (c.file) {
      fs::create_directories(data);
      write_file(data / "device_hwid", *c.file);
    }
    const std::string id = resolve_hwid(data, sys::ToolPath(c.with_ioreg ? kFakes : no_ioreg));
    if (c.want_id) {
      EXPECT_EQ(id, *c.want_id);
    } else {
      EXPECT_TRUE(std::regex_match(id, generated)) << id;
    }
    if (c.file_unchanged) {
      EXPECT_EQ(read_file(data / "device_hwid"), *c.file);
    } else {
      EXPECT_EQ(read_file(data / "device_hwid"), id);
      struct stat st {};
      ASSERT_EQ(stat((data / "device_hwid").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      // Nothing but the identifier is left in the folder (no temporary files).
      EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    }
  }
}

TEST(ResolveHwid, GeneratedIdentifierIsStoredAndReused) {
  const fs::path data = make_temp_dir("bm-data");
  const sys::ToolPath no_ioreg(make_temp_dir("bm-no-ioreg"));
  const std::string first = resolve_hwid(data, no_ioreg);
  EXPECT_TRUE(first.starts_with("brml-"));
  EXPECT_EQ(resolve_hwid(data, no_ioreg), first);
  // Once stored, even a machine that now reports a UUID keeps the stored identifier.
  EXPECT_EQ(resolve_hwid(data, sys::ToolPath(kFakes)), first);
  EXPECT_EQ(read_file(data / "device_hwid"), first);
}

TEST(ResolveHwid, UnknownOrUnwritableFolderStillAnswers) {
  const std::expected<fs::path, std::string> unknown = std::unexpected(std::string("no home"));
  EXPECT_EQ(resolve_hwid(unknown, sys::ToolPath(kFakes)), kUuid);
  EXPECT_TRUE(
      resolve_hwid(unknown, sys::ToolPath(make_temp_dir("bm-no-ioreg"))).starts_with("brml-"));

  // A data "folder" that is a file: nothing can be written, the UUID is answered anyway.
  const fs::path blocker = make_temp_dir("bm-data") / "file";
  write_file(blocker, "x");
  EXPECT_EQ(resolve_hwid(blocker / "sub", sys::ToolPath(kFakes)), kUuid);
}

}  // namespace
}  // namespace brindlemar_lib::network
