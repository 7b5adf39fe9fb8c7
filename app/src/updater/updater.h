#pragma once

// The update feed and the installation of its package. The feed is one JSON document:
//   {"version": "3.0.6", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .minisig>"}}}
// A package is the program itself: it is downloaded into memory (within its size limit), its
// minisign signature is checked with the compiled-in key, and only then does it replace the
// installed program, atomically and privately. The signature's trusted comment reads
// "brindlemar <version>": that version must be the feed's and newer than the running one. The
// feed, the package and every redirect go over https (plain http only to the machine itself).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brindlemar/json.h"
#include "http/client.h"

namespace brindlemar_lib::updater {

using brindlemar::Json;

struct UpdaterOptions {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string current_version;
  std::string platform;          // the feed's key for this system, e.g. "linux-x86_64"
  std::filesystem::path target;  // the installed program that a package replaces
  brindlemar_lib::http::ClientContext http;
  std::size_t max_feed_bytes = 1024 * 1024;
  std::size_t max_package_bytes = 256 * 1024 * 1024;
};

// The feed's key for the system this program was built for.
std::string updater_platform();

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;  // the signature file's text
  Json raw;               // the feed document
};

// Asks the endpoints in turn; the first that answers a feed decides. None when its version is
// not newer than the running one.
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(
    const UpdaterOptions& options);

// Download events, in order: {"event":"Started","data":{"contentLength":N?}},
// {"event":"Progress","data":{"chunkLength":N}} per chunk, {"event":"Finished"}.
using DownloadEvents = std::function<void(const Json&)>;

// The "Started" event of the package's head: its Content-Length when that is a decimal number.
Json started_event(const http::HttpResponse& head);

// Downloads the package, checks its signature, then installs it over `options.target`. Any
// failure leaves the target as it was.
std::expected<void, std::string> download_and_install(const UpdaterOptions& options,
                                                      const UpdateOffer& offer,
                                                      const DownloadEvents& events);

// Replaces `target` with `bytes`, keeping it executable by its owner.
std::expected<void, std::string> install_package(const std::filesystem::path& target,
                                                 std::string_view bytes);

}  // namespace brindlemar_lib::updater
