#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brindlemar_lib::shell {

// One file of the web build, stored brotli-compressed in the executable.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-....js"
  std::string_view mime;
  std::size_t plain_size;
  std::span<const unsigned char> compressed;
};

// The whole table, sorted by path (generated at build time).
std::span<const EmbeddedAsset> embedded_assets();

// Exact-path lookup; "/" and "" name the page itself. Null when there is no such file.
const EmbeddedAsset* find_asset(std::string_view path);

// The file's bytes, decompressed anew on every call.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace brindlemar_lib::shell
