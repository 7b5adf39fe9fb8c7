/*
 * Checks the embedded page files against the built ones on disk, in both directions: each file
 * must be found and decompress to the same bytes, and the counts must agree. The compressed bytes
 * are also decoded by the separate brotli program, so the check does not rest on the shell's own
 * decoder. The remaining tests fix the lookup rules, the MIME types and the parts of the page that
 * it needs to start.
 */
#include "shell/asset_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace brindlemar_lib::shell {
namespace {

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetTable, EveryDistFileComesBackByteIdentical) {
  const fs::path dist = BM_UI_DIST;
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // Asset paths start with a slash and use forward slashes, relative to the dist folder, so
    // `assets/a.js` is looked up as `/assets/a.js`.
    const std::string path = "/" + fs::relative(item.path(), dist).generic_string();
    const EmbeddedAsset* asset = find_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    auto bytes = decompress_asset(*asset);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, read_file(item.path())) << path;
    EXPECT_EQ(asset->plain_size, bytes->size());
  }
  // The loop shows that no file is missing from the table; the equal count shows that the table
  // holds no extra entry.
  EXPECT_EQ(files, embedded_assets().size());
}

TEST(AssetTable, CompressedBytesDecodeWithTheBrotliTool) {
  const fs::path dir = fs::temp_directory_path() / ("bm-assets-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const EmbeddedAsset& asset : embedded_assets()) {
    const fs::path packed = dir / "asset.br";
    const fs::path plain = dir / "asset";
    {
      // The inner scope closes the stream, so the whole asset is on disk before the tool reads it.
      std::ofstream out(packed, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(asset.compressed.data()),
                static_cast<std::streamsize>(asset.compressed.size()));
    }
    // Without this, the previous asset's output could be taken for this one's.
    fs::remove(plain);
    const std::string cmd = "brotli -d -f -o '" + plain.string() + "' '" + packed.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << asset.path;
    EXPECT_EQ(read_file(plain), *decompress_asset(asset)) << asset.path;
  }
  fs::remove_all(dir);
}

TEST(AssetTable, LookupRules) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html");
  EXPECT_EQ(find_asset("/"), index);
  EXPECT_EQ(find_asset(""), index);
  // Lookup is exact: the leading slash and the case matter, a trailing slash is not dropped, and a
  // folder is no asset.
  for (const char* missing : {"/nope.js", "index.html", "/INDEX.HTML", "/index.html/", "/assets"}) {
    EXPECT_EQ(find_asset(missing), nullptr) << missing;
  }
  bool has_module = false;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.path.ends_with(".js")) {
      EXPECT_EQ(asset.mime, "text/javascript") << asset.path;
      has_module = true;
    }
    if (asset.path.ends_with(".css")) {
      EXPECT_EQ(asset.mime, "text/css");
    }
  }
  // Guards against the loop passing because it met no script at all.
  EXPECT_TRUE(has_module);
}

TEST(AssetTable, PageCarriesModuleScriptStylesheetAndRoot) {
  const std::string page = *decompress_asset(*find_asset("/index.html"));
  EXPECT_NE(page.find("<title>BRINDLEMAR</title>"), std::string::npos);
  EXPECT_NE(page.find("type=\"module\" crossorigin"), std::string::npos);
  EXPECT_NE(page.find("rel=\"stylesheet\" crossorigin"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos);
}

}  // namespace
}  // namespace brindlemar_lib::shell
