#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The colour of the window's first frames, before the page has painted: the page's own background
// as it last told the shell (its stored theme, a provider's colours), kept in a small file beside
// the web view's data, so that a start in the light theme never opens on a dark window.
namespace brindlemar_lib::shell {

// The dark theme's page background (--bg-base): the colour until the page has told one.
inline constexpr std::string_view kFirstFrameBackground = "#0d0f13";

// "#" and six hexadecimal digits, lower-cased; anything else is none.
std::optional<std::string> first_frame_colour(std::string_view text);

// The file beside the web view's data folder.
std::filesystem::path first_frame_file(const std::filesystem::path& webview_data_dir);

// The kept colour, or kFirstFrameBackground when the file is missing, unreadable or not a colour.
std::string read_first_frame_colour(const std::filesystem::path& file);

// Keeps `colour` (already checked) for the next start; false when it cannot be written.
bool keep_first_frame_colour(const std::filesystem::path& file, std::string_view colour);

}  // namespace brindlemar_lib::shell
