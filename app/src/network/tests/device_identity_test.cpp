/*
 * Checks how the device identity is put together: the OS version, the model and a lasting hardware
 * identifier. On macOS the values come from command line tools, which fake scripts replace here;
 * on Linux they come from files, read below a root folder that each case builds for itself.
 * resolve_hwid ties the sources together: a usable stored identifier wins, then the platform UUID,
 * then a generated text, and a new choice is written to the device_hwid file. Every case gets
 * fresh temporary folders, so no identifier leaks from one to the next.
 */
#include "network/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "testing/fakes.h"
#include "testing/http_server.h"

namespace brindlemar_lib::network {
namespace {

namespace fs = std::filesystem;

using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

using brindlemar_lib::testing::kFakeIoregUuid;
using brindlemar_lib::testing::kFakes;
// Selecting macOS explicitly lets the tool-based path run on any machine that builds these tests.
const DeviceSources kMac{sys::Platform::macos, "/"};

// A tool folder holding one script.
fs::path tool_dir_with(const std::string& name, const std::string& script) {
  // The shebang line and the owner's execute permission are what allow the text to be started like
  // a real tool.
  fs::path dir = make_temp_dir("bm-tools");
  write_file(dir / name, "#!/bin/sh\n" + script);
  fs::permissions(dir / name, fs::perms::owner_all);
  return dir;
}

TEST(DeviceTools, FakesGiveTheMacFormatsTrimmed) {
  sys::ToolPath tools(kFakes);
  EXPECT_EQ(os_version(tools), "14.4.1");
  EXPECT_EQ(device_model(tools), "Mac14,2");
  EXPECT_EQ(ioreg_platform_uuid(tools), kFakeIoregUuid);
}

TEST(DeviceTools, MissingOrSilentToolsGiveEmptyTexts) {
  // An empty override folder: the macOS paths do not exist here (sysctl does, and knows no
  // hw.model).
  sys::ToolPath none(make_temp_dir("bm-empty-tools"));
  EXPECT_EQ(os_version(none), "");
  EXPECT_EQ(device_model(none), "");
  EXPECT_EQ(ioreg_platform_uuid(none), std::nullopt);

  // The tool runs but prints only blanks and exits with 3. The result is an empty text, the same
  // as for a missing tool.
  sys::ToolPath silent(tool_dir_with("sw_vers", "printf ' \\t\\n'; exit 3\n"));
  EXPECT_EQ(os_version(silent), "");
}

TEST(IoregParse, CandidateLines) {
  // A line qualifies by containing the key name anywhere, so "IOPlatformUUIDs" counts too. Its
  // value must sit between two quotes and be more than blanks; otherwise the search goes on to the
  // next line, which is how "DEF" is found after the unquoted ABC. Padding inside the quotes is
  // trimmed and the letter case is kept.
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
  // The cast is needed because a clock may tick more coarsely than nanoseconds, and that
  // conversion is not implicit. The expected text needs a clock that keeps the full nanosecond
  // value.
  const system_clock::time_point t{
      duration_cast<system_clock::duration>(nanoseconds(0x1a2b3c4d5e6fLL))};
  // Both parts are lower-case hexadecimal without padding: the nanoseconds since the epoch, then
  // the second argument. That is why 16 appears as "10" below.
  EXPECT_EQ(generated_hwid(t, 0x4d2), "brml-1a2b3c4d5e6f-4d2");
  // A clock set before 1970 gives 0 for the time part, not a negative number or a huge wrapped
  // one.
  EXPECT_EQ(generated_hwid(system_clock::time_point{} - hours(24), 7), "brml-0-7");
  EXPECT_EQ(generated_hwid(system_clock::time_point{}, 16), "brml-0-10");
}

// The identifier and the file after the call, by the file's state before it and by ioreg.
TEST(ResolveHwid, FileStateByIoreg) {
  // An empty tool folder leaves no ioreg to run, so there is no platform UUID to fall back on.
  const fs::path no_ioreg = make_temp_dir("bm-no-ioreg");
  const std::regex generated("brml-[0-9a-f]+-[0-9a-f]+");
  // An absent want_id stands for a generated identifier, which is matched by its format. A stored
  // word is used without its surrounding blanks, Unicode ones included, but its file is not
  // rewritten. A file that is blank, empty or not UTF-8 counts as having no identifier and is
  // replaced.
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: missing
    bool with_ioreg;
    std::optional<std::string> want_id;  // none: a generated one
    bool file_unchanged;
  } cases[] = {
      {"missing, uuid", std::nullopt, true, kFakeIoregUuid, false},
      {"missing, no uuid", std::nullopt, false, std::nullopt, false},
      {"word with blanks kept as is", "  word\n", true, "word", true},
      {"word without uuid", "  word\n", false, "word", true},
      {"only blanks, uuid", "   \t\n", true, kFakeIoregUuid, false},
      {"only blanks, no uuid", "  ", false, std::nullopt, false},
      {"empty, uuid", "", true, kFakeIoregUuid, false},
      {"not utf-8, uuid", "\xff\xfe\x41", true, kFakeIoregUuid, false},
      {"unicode blanks around", "\u3000id-1\u00a0", true, "id-1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither folder below the temporary one exists yet. In the cases without a file they stay
    // missing, so resolve_hwid has to create the whole path.
    const fs::path data = make_temp_dir("bm-data") / "nested" / "com.brindlemar.app";
    if (c.file) {
      fs::create_directories(data);
      write_file(data / "device_hwid", *c.file);
    }
    const std::string id =
        resolve_hwid(data, sys::ToolPath(c.with_ioreg ? kFakes : no_ioreg), kMac);
    if (c.want_id) {
      EXPECT_EQ(id, *c.want_id);
    } else {
      EXPECT_TRUE(std::regex_match(id, generated)) << id;
    }
    if (c.file_unchanged) {
      EXPECT_EQ(read_file(data / "device_hwid"), *c.file);
    } else {
      // The file must hold exactly the identifier, with no newline added.
      EXPECT_EQ(read_file(data / "device_hwid"), id);
      struct stat st {};
      ASSERT_EQ(stat((data / "device_hwid").c_str(), &st), 0);
      // The mask drops the file type bits. What remains must be read and write for the owner and
      // nothing for others.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      // Nothing but the identifier is left in the folder (no temporary files).
      EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
    }
  }
}

TEST(ResolveHwid, GeneratedIdentifierIsStoredAndReused) {
  const fs::path data = make_temp_dir("bm-data");
  const sys::ToolPath no_ioreg(make_temp_dir("bm-no-ioreg"));
  const std::string first = resolve_hwid(data, no_ioreg, kMac);
  EXPECT_TRUE(first.starts_with("brml-"));
  // Generated identifiers contain the time, so equality here means that the second call read the
  // file rather than generating again.
  EXPECT_EQ(resolve_hwid(data, no_ioreg, kMac), first);
  // Once stored, even a machine that now reports a UUID keeps the stored identifier.
  EXPECT_EQ(resolve_hwid(data, sys::ToolPath(kFakes), kMac), first);
  EXPECT_EQ(read_file(data / "device_hwid"), first);
}

TEST(ResolveHwid, UnknownOrUnwritableFolderStillAnswers) {
  // The data folder itself may be an error, for instance when no home is known. An identifier is
  // still returned, first from the platform and, failing that, generated.
  const std::expected<fs::path, std::string> unknown = std::unexpected(std::string("no home"));
  EXPECT_EQ(resolve_hwid(unknown, sys::ToolPath(kFakes), kMac), kFakeIoregUuid);
  EXPECT_TRUE(resolve_hwid(unknown, sys::ToolPath(make_temp_dir("bm-no-ioreg")), kMac)
                  .starts_with("brml-"));

  // A data "folder" that is a file: nothing can be written, the UUID is answered anyway.
  const fs::path blocker = make_temp_dir("bm-data") / "file";
  write_file(blocker, "x");
  // A path below a regular file cannot be created, whatever the permissions, so the write fails
  // for root as well.
  EXPECT_EQ(resolve_hwid(blocker / "sub", sys::ToolPath(kFakes), kMac), kFakeIoregUuid);
}

// A Linux root with the files the identity reads.
fs::path linux_root(const std::map<std::string, std::string>& files) {
  const fs::path root = make_temp_dir("bm-root");
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    write_file(root / path, text);
  }
  return root;
}

// The trailing newline is part of the text, as in the real file, so the reader has to cope with
// it.
constexpr const char* kMachineId = "5d2f6c1e9a8b47d3a0c4e1f2b3a49876\n";

TEST(LinuxIdentity, FilesGiveTheIdentityWithTheirFallbacks) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool uuid;
    std::string version, model;
  };
  // NAME and VERSION_ID together come before PRETTY_NAME, so the first case gives "Debian
  // GNU/Linux 13" without "(trixie)". The board model is 30 characters and a NUL, and the length
  // 31 keeps that NUL in the file; the expected model lacks it. The word "uninitialized" is no
  // machine id and yields no UUID, and a blank DMI name yields an empty model.
  const Case cases[] = {
      {"a desktop with DMI",
       {{"etc/machine-id", kMachineId},
        {"etc/os-release",
         "PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"13\"\nID=debian\n"},
        {"sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 11\n"}},
       true,
       "Debian GNU/Linux 13",
       "ThinkPad X1 Carbon Gen 11"},
      {"rolling release, board without DMI, D-Bus machine id",
       {{"var/lib/dbus/machine-id", kMachineId},
        {"usr/lib/os-release", "NAME='Arch Linux'\nPRETTY_NAME=\"Arch Linux\"\n"},
        {"sys/firmware/devicetree/base/model",
         std::string("Raspberry Pi 5 Model B Rev 1.0\0", 31)}},
       true,
       "Arch Linux",
       "Raspberry Pi 5 Model B Rev 1.0"},
      {"first boot: machine id not yet written, blank DMI",
       {{"etc/machine-id", "uninitialized\n"},
        {"etc/os-release", "PRETTY_NAME=\"Custom\"\n"},
        {"sys/class/dmi/id/product_name", "  \n"}},
       false,
       "Custom",
       ""},
      {"both os-release files: the one in /etc wins",
       {{"etc/os-release", "NAME=\"Ours\"\nVERSION_ID=\"2\"\n"},
        {"usr/lib/os-release", "NAME=\"Vendor\"\nVERSION_ID=\"1\"\n"}},
       false,
       "Ours 2",
       ""},
      {"an empty quoted name leaves the pretty name",
       {{"etc/os-release", "NAME=\"\"\nVERSION_ID=\"5\"\nPRETTY_NAME=\"Custom\"\n"}},
       false,
       "Custom",
       ""},
      {"nothing at all", {}, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = linux_root(c.files);
    const DeviceSources linux_box{sys::Platform::linux_desktop, root};
    const sys::ToolPath tools(kFakes);  // the macOS fakes must not be asked
    // The fake tools would supply a UUID, version 14.4.1 and model Mac14,2, so the cases that
    // expect nothing also show that the tools were not used.
    EXPECT_EQ(platform_uuid(tools, linux_box).has_value(), c.uuid);
    EXPECT_EQ(platform_os_version(tools, linux_box), c.version);
    EXPECT_EQ(platform_device_model(tools, linux_box), c.model);
    EXPECT_EQ(device_os_name(linux_box), "Linux");
  }
}

// os-release values are quoted as in the shell: inside double quotes a backslash escapes $ " \ and
// `, inside single quotes nothing; a value whose quotes do not pair is taken as it stands.
TEST(LinuxIdentity, OsReleaseValuesAreUnquotedAsInTheShell) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(NAME=Debian)", "Debian"},
      {R"(NAME="Debian GNU/Linux")", "Debian GNU/Linux"},
      {R"(NAME='Arch Linux')", "Arch Linux"},
      {R"(NAME="x\"y")", R"(x"y)"},
      {R"(NAME="a\\")", R"(a\)"},
      {R"(NAME="a\")", R"(a\)"},  // the backslash has nothing to escape: the quote still closes
      {R"(NAME="\$5 \`tick\`")", "$5 `tick`"},
      {R"(NAME="a\b")", R"(a\b)"},
      {R"(NAME='a\b')", R"(a\b)"},
      {R"(NAME='5\$')", R"(5\$)"},
      {R"(NAME='it\')", R"(it\)"},
      {R"(NAME="Debian)", R"("Debian)"},
      {R"(NAME="Debian')", R"("Debian')"},
  };
  for (const auto& [line, name] : cases) {
    // The files have no VERSION_ID, so the version is the unquoted name with nothing appended.
    EXPECT_EQ(linux_os_version(linux_root({{"etc/os-release", std::string(line) + "\n"}})), name)
        << line;
  }
}

TEST(LinuxIdentity, MachineIdGivesAStableUuidThatIsNotTheIdItself) {
  const fs::path root = linux_root({{"etc/machine-id", kMachineId}});
  const auto uuid = linux_machine_uuid(root);
  ASSERT_TRUE(uuid.has_value());
  // The shape is an upper-case UUID with version digit 4 and a variant digit from 8 to B.
  EXPECT_TRUE(std::regex_match(
      *uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << *uuid;
  std::string plain = *uuid;
  std::erase(plain, '-');
  EXPECT_EQ(std::string(kMachineId).find(plain.substr(0, 8)), std::string::npos);
  // A second root with the same id gives the same UUID, so the result depends on the content of
  // the file and not on where it lies.
  EXPECT_EQ(linux_machine_uuid(linux_root({{"etc/machine-id", kMachineId}})), uuid);
  EXPECT_NE(
      linux_machine_uuid(linux_root({{"etc/machine-id", "0123456789abcdef0123456789abcdef"}})),
      uuid);

  // resolve_hwid stores it in place of the platform UUID.
  const fs::path data = make_temp_dir("bm-data");
  // The fakes would offer the macOS UUID, so getting the derived one shows that the platform
  // decides the source.
  EXPECT_EQ(resolve_hwid(data, sys::ToolPath(kFakes), {sys::Platform::linux_desktop, root}), *uuid);
  EXPECT_EQ(read_file(data / "device_hwid"), *uuid);
}

}  // namespace
}  // namespace brindlemar_lib::network
