/*
 * Looks up embedded web files by path and unpacks them, using a binary search that depends on the
 * table's order by path.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace brindlemar_lib::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const auto assets = embedded_assets();
  const auto it = std::ranges::lower_bound(assets, path, {}, &EmbeddedAsset::path);
  // The search yields the first path not less than the wanted one, so a missing file lands on a
  // neighbour or the end.
  if (it == assets.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                              &size, reinterpret_cast<uint8_t*>(out.data()));
  // The decoder overwrites size with the bytes it wrote, so a result shorter than plain_size fails
  // too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return std::unexpected("corrupt embedded asset " + std::string(asset.path));
  }
  return out;
}

}  // namespace brindlemar_lib::shell
