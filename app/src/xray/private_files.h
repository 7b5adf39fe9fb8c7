#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brindlemar_lib::xray {

// Creates `dir` and its missing parents; folders it creates are 0700. Fails with the system's text.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Writes `bytes` whole into `file` (created or truncated), mode 0600: these files hold node
// credentials.
std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    std::string_view bytes);

}  // namespace brindlemar_lib::xray
