#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindlemar_lib::store {

// The file a key is kept in: every character other than an ASCII letter, digit, "_" or "-"
// becomes one "_", then ".json". So "../secret" can never leave the folder.
std::string store_file_name(std::string_view key);

std::filesystem::path store_file_path(const std::filesystem::path& store_dir, std::string_view key);

// The store folder inside the application data folder; "unknown path" when that is unknown.
std::expected<std::filesystem::path, std::string> store_dir(
    const std::optional<std::filesystem::path>& app_data_dir);

// Writes the value byte for byte through a temporary file of its own and a rename, so the key's
// file always holds a whole value, also under concurrent writers. The folder is created 0700 and
// the files 0600: values hold subscription addresses, which are credentials.
std::expected<void, std::string> store_set(const std::optional<std::filesystem::path>& app_data_dir,
                                           std::string_view key, std::string_view value);

// What a key's file is renamed to, with a number after it, when its bytes are not UTF-8.
inline constexpr std::string_view kUnreadableSuffix = "-unreadable-";

// Moves the key's file in `store_dir` to "<name>-unreadable-<n>.json", the first such name that
// is free, unless it was replaced since it was read (`read`: its stat then; a newer value is no
// broken one).
void set_aside(const std::filesystem::path& store_dir, std::string_view key,
               const std::filesystem::path& file, const struct stat& read);

// The stored text, or none when the key has no file. A file whose bytes are not UTF-8 answers an
// error and is set aside under kUnreadableSuffix, so that the key's next write destroys nothing.
std::expected<std::optional<std::string>, std::string> store_get(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view key);

}  // namespace brindlemar_lib::store
