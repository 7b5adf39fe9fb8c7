#pragma once

// The geo asset cache: provider geo files downloaded once per URL pair into geo-cache/<hash>/,
// with the shipped copies standing in for files that cannot be downloaded.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "xray/core.h"

namespace brindlemar_lib::xray {

// SipHash-1-3 under the all-zero 128-bit key.
std::uint64_t siphash13_zero_key(std::string_view bytes);

// A URL counts when it begins with the four bytes "http" (case-sensitive).
bool geo_url_counts(std::string_view url);

// 16 lowercase hex digits naming the cache folder of a URL pair (URLs that do not count as none).
std::string geo_folder_name(std::optional<std::string_view> geoip_url,
                            std::optional<std::string_view> geosite_url);

inline constexpr std::size_t kGeoMaxBytes = 256 * 1024 * 1024;
inline constexpr std::size_t kGeoMinBytes = 1024;
inline constexpr std::chrono::seconds kGeoTimeout{30};

// A cached file counts when it is larger than kGeoMinBytes (links followed).
bool geo_file_present(const std::filesystem::path& file);

// Fetches one file into the cache: the body streams into the target's name followed by ".tmp",
// which replaces the target by a rename once it is whole and at least kGeoMinBytes long. A body
// longer than `max_bytes` fails with "response body larger than {0}". Failures carry the
// client's text and remove the temporary file; the target stays as it was. Two downloads of one
// target take turns, and the second finds the file the first stored.
std::expected<void, std::string> download_geo_file(const http::ClientContext& client,
                                                   const std::string& url,
                                                   const std::filesystem::path& target,
                                                   std::size_t max_bytes = kGeoMaxBytes);

struct GeoEnv {
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  GeoLocations geo;
  http::ClientContext client;
  std::size_t max_bytes = kGeoMaxBytes;
  // One diagnostic line, without its line feed; by default sys::log on standard error.
  std::function<void(const std::string&)> log_line;
};

// The folder to hand to the Xray core as its asset folder.
std::expected<std::string, std::string> ensure_geo_assets(const GeoEnv& env,
                                                          std::optional<std::string> geoip_url,
                                                          std::optional<std::string> geosite_url);

}  // namespace brindlemar_lib::xray
