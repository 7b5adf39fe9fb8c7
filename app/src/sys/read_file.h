#pragma once

// Whole files and descriptors read into memory. The readers with needs of their own (the TUN
// lock, which is opened without following a link and judged before it is read; the store, which
// moves aside the very file it read) open the file themselves and read it with read_to_end.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace brindlemar_lib::sys {

// What is left to read from `fd`, up to `limit` bytes: reading stops at the end or at the limit,
// and a read that a signal interrupts is resumed. Fails with the system's error.
std::expected<std::string, std::error_code> read_to_end(
    int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The whole of `file`, or the system's reason it cannot be read (no such file, a folder, no
// rights, ...). Links are followed.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file);

}  // namespace brindlemar_lib::sys
