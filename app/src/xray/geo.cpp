/*
 * Finds or fills the folder from which the core reads its geo files. Without a usable URL that is
 * the shipped folder; otherwise it is a cache folder whose name is a hash of the URL pair. Each of
 * the two files is then kept if already cached, downloaded if it has a URL, or else copied from
 * the shipped folder.
 */
#include "xray/geo.h"

#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "brindlemar/text.h"
#include "sys/log.h"
#include "sys/private_files.h"
#include "sys/read_file.h"

namespace brindlemar_lib::xray {

namespace fs = std::filesystem;

// The result names cache folders, so a change to any constant or round would leave the existing
// folders unused.
std::uint64_t siphash13_zero_key(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  };
  // For 19 bytes this is 16: two full words go through the loop and three bytes are left for the
  // last word.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Reads from the highest byte down, which gives a little-endian word on any machine. The cast
    // keeps bytes above 0x7f from being sign-extended.
    for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(bytes[i + b]);
    compress(m);
  }
  // The top byte holds the length modulo 256 and the leftover bytes fill up from the bottom. This
  // word is added even when nothing is left over.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
  }
  compress(last);
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

bool geo_url_counts(std::string_view url) {
  return url.starts_with("http");
}

std::string geo_folder_name(std::optional<std::string_view> geoip_url,
                            std::optional<std::string_view> geosite_url) {
  std::string key;
  if (geoip_url && geo_url_counts(*geoip_url)) key += *geoip_url;
  // The separator keeps the two places apart, so one URL given for geoip or for geosite yields
  // different keys. The byte 0xff does not occur in UTF-8, so no URL in that encoding can imitate
  // it.
  key += "\xff|\xff";
  if (geosite_url && geo_url_counts(*geosite_url)) key += *geosite_url;
  key += '\xff';
  return brindlemar::hex_number(siphash13_zero_key(key), 16);
}

bool geo_file_present(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);  // follows links
  // A file of exactly 1024 bytes does not count, one of 1025 does; a missing file sets the error
  // and gives false.
  return !ec && size > kGeoMinBytes;
}

namespace {

// Where a user puts the geo files: the resource folder's assets/geo (next to the program), or
// the build's fallback when the program knows no resource folder.
fs::path geo_search_dir(const GeoLocations& where) {
  return where.resource_dir ? *where.resource_dir / "assets/geo" : where.dev_fallback;
}

}  // namespace

std::expected<std::string, std::string> ensure_geo_assets(const GeoEnv& env,
                                                          std::optional<std::string> geoip_url,
                                                          std::optional<std::string> geosite_url) {
  // Dropped here so that the steps below treat an unusable URL exactly like a missing one.
  if (geoip_url && !geo_url_counts(*geoip_url)) geoip_url.reset();
  if (geosite_url && !geo_url_counts(*geosite_url)) geosite_url.reset();
  const std::optional<std::string> shipped = geo_asset_dir(env.geo);
  if (!geoip_url && !geosite_url) {
    if (shipped) return *shipped;
    return std::unexpected("no geo assets: geoip.dat and geosite.dat not found in " +
                           brindlemar::utf8_lossy(geo_search_dir(env.geo).string()));
  }
  const std::string name = geo_folder_name(geoip_url, geosite_url);
  auto data_dir = env.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  const fs::path cache = *data_dir / "geo-cache" / name;
  if (auto made = sys::make_private_dir(cache); !made)
    return std::unexpected(made.error().message());

  const auto log = env.log_line ? env.log_line : [](const std::string& line) { sys::log(line); };
  // Holds pointers to the parameters, so the loop sees the URLs as they are after the resets
  // above.
  const std::pair<const char*, const std::optional<std::string>*> files[] = {
      {"geoip.dat", &geoip_url}, {"geosite.dat", &geosite_url}};
  for (const auto& [file, url] : files) {
    const fs::path target = cache / file;
    if (geo_file_present(target)) continue;
    if (*url) {
      auto downloaded = download_geo_file(env.client, **url, target, env.max_bytes);
      if (downloaded) continue;
      log("geo download " + **url + " failed: " + downloaded.error());
    }
    // Reached without a URL or after a failed download. A shipped copy above the minimum size
    // counts as present next time, so the download is not tried again.
    if (shipped) {
      if (auto copy = sys::read_file(fs::path(*shipped) / file)) {
        (void)sys::write_private_file(target, *copy);
      }
    }
  }
  // Also returned when a file could be neither downloaded nor copied, so the folder may lack one.
  return brindlemar::utf8_lossy(cache.string());
}

}  // namespace brindlemar_lib::xray
