/*
 * Checks, reads and keeps one colour as text in a file. Reading applies the same check as
 * first_frame_colour and falls back to the default, while keeping writes the text as given.
 */
#include "shell/first_frame.h"

#include <cctype>

#include "sys/private_files.h"
#include "sys/read_file.h"

namespace brindlemar_lib::shell {

std::optional<std::string> first_frame_colour(std::string_view text) {
  // Exactly seven characters: even a trailing newline in the file makes it no colour.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string colour = "#";
  for (const char c : text.substr(1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    colour += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return colour;
}

std::filesystem::path first_frame_file(const std::filesystem::path& webview_data_dir) {
  return webview_data_dir / "first-frame-colour";
}

std::string read_first_frame_colour(const std::filesystem::path& file) {
  auto text = sys::read_file(file);
  if (!text) return std::string(kFirstFrameBackground);
  return first_frame_colour(*text).value_or(std::string(kFirstFrameBackground));
}

bool keep_first_frame_colour(const std::filesystem::path& file, std::string_view colour) {
  // An unchanged colour costs a read but no write.
  if (sys::read_file(file).value_or("") == colour) return true;
  if (!sys::make_private_dir(file.parent_path())) return false;
  return sys::write_private_file(file, colour).has_value();
}

}  // namespace brindlemar_lib::shell
