#pragma once

// Files that hold credentials (stored values, core and TUN configurations, the device identity,
// the group defaults, the geo cache): the user's alone, and always whole.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace brindlemar_lib::sys {

// Creates `dir` and its missing parents 0700, and tightens `dir` itself to 0700 when it exists
// already (an older run may have made it looser). Fails when `dir` is not a folder.
std::expected<void, std::error_code> make_private_dir(const std::filesystem::path& dir);

// Replaces `file` with `bytes`, mode 0600 (or `mode`, set whatever the umask): written under a
// temporary name of its own in the same folder (created exclusively, never through a link),
// synced, then renamed over `file`. A reader sees the old or the new contents, never a part;
// concurrent writers never share a temporary file, and the last rename wins.
std::expected<void, std::error_code> write_private_file(const std::filesystem::path& file,
                                                        std::string_view bytes, mode_t mode = 0600);

}  // namespace brindlemar_lib::sys
