/*
 * Finds a newer release of the running program in a JSON feed, then downloads, verifies and
 * installs it. check_for_update turns a feed into an UpdateOffer, and the caller hands that offer
 * to download_and_install as a separate second step. The two share no state beyond the options and
 * the offer, and each builds its own HTTP client. Failures travel back as text in std::expected.
 * The offer comes from an unsigned feed, so the download step checks its address again and
 * compares its version with the signed one before the target is touched.
 */
#include "updater/updater.h"

#include <sys/stat.h>

#include <charconv>
#include <system_error>

#include "brindlemar/base64.h"
#include "brindlemar/url.h"
#include "http/address_kind.h"
#include "http/status_reason.h"
#include "sys/private_files.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace brindlemar_lib::updater {

namespace fs = std::filesystem;

namespace {

// A missing key and a value of another type both give nullopt, so a numeric "pub_date" is dropped
// just like an absent one.
std::optional<std::string> text_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<http::HttpClient, std::string> client_for(const UpdaterOptions& options) {
  http::ClientConfig config;
  config.user_agent = "brindlemar/" + options.current_version;
  config.ca_file = options.http.ca_file;
  return http::HttpClient::build(std::move(config), options.http.env);
}

// Plain http reaches only a host that names this machine.
bool plain_http_allowed(const std::string& url) {
  const auto parsed = brindlemar::parse_http_url(url);
  return parsed && http::names_this_machine(parsed->host);
}

// https, or plain http to the machine itself. A plain http address that does not parse is
// refused: nothing vouches that it stays on this machine.
std::expected<void, std::string> check_transport(const std::string& url) {
  if (url.starts_with("https://")) return {};
  if (!url.starts_with("http://")) {
    return std::unexpected("the update address " + url + " is not an http(s) address");
  }
  if (!plain_http_allowed(url)) {
    return std::unexpected("the update address " + url + " is not https");
  }
  return {};
}

// The version a signature vouches for: its trusted comment reads "brindlemar <version>".
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  // The trailing space belongs to the prefix: "brindlemar 3.0.6" leaves exactly "3.0.6" for
  // parse_semver.
  constexpr std::string_view kPrefix = "brindlemar ";
  if (!trusted_comment.starts_with(kPrefix)) return std::nullopt;
  const std::string_view version = trusted_comment.substr(kPrefix.size());
  if (!parse_semver(version)) return std::nullopt;
  return std::string(version);
}

// The package installs only the version its signature names: the offered one, newer than the
// running one. The feed itself is not signed, so its version alone decides nothing.
std::expected<void, std::string> check_signed_version(const UpdaterOptions& options,
                                                      const UpdateOffer& offer,
                                                      std::string_view trusted_comment) {
  auto version = signed_version(trusted_comment);
  if (!version) return std::unexpected("the update signature names no version");
  // This compares text, not precedence: the signed version must be spelled exactly as the feed
  // spelled it.
  if (*version != offer.version) {
    return std::unexpected("the update is signed as version " + *version + ", not the offered " +
                           offer.version);
  }
  auto current = parse_semver(options.current_version);
  if (!current) return std::unexpected("the running version is not a valid version");
  // The inner dereference relies on signed_version having already parsed this same text. An equal
  // version is refused too, so a signed 3.0.6 does not install over a running 3.0.6.
  if (compare_semver(*parse_semver(*version), *current) <= 0) {
    return std::unexpected("the update's version " + *version + " is not newer than the running " +
                           options.current_version);
  }
  return {};
}

// Has three outcomes: an error for an unusable feed, an empty optional when nothing newer is
// offered, and a filled offer otherwise.
std::expected<std::optional<UpdateOffer>, std::string> read_feed(const UpdaterOptions& options,
                                                                 const http::HttpResponse& r) {
  auto feed = brindlemar::parse_json_strict(r.body);
  if (!feed || !feed->is_object()) return std::unexpected("the update feed is not a JSON object");
  auto version_text = text_field(*feed, "version");
  auto version = version_text ? parse_semver(*version_text) : std::nullopt;
  if (!version) return std::unexpected("the update feed has no valid version");
  auto current = parse_semver(options.current_version);
  if (!current) return std::unexpected("the running version is not a valid version");
  // Decided before the packages are looked at, so a feed that is not newer is no error even when
  // it lacks this platform.
  if (compare_semver(*version, *current) <= 0) return std::optional<UpdateOffer>();

  auto platforms = feed->find("platforms");
  // The order of the tests matters: at() is reached only once the key is known to exist in an
  // object.
  if (platforms == feed->end() || !platforms->is_object() ||
      !platforms->contains(options.platform) || !platforms->at(options.platform).is_object()) {
    return std::unexpected("the update feed has no package for " + options.platform);
  }
  const Json& entry = platforms->at(options.platform);
  auto url = text_field(entry, "url");
  auto signature = text_field(entry, "signature");
  if (!url || !signature) {
    return std::unexpected("the update feed's package for " + options.platform +
                           " lacks its url or signature");
  }
  // Decoded here so that the offer carries the signature file's text, which download_and_install
  // passes to verify_minisign as it is.
  auto signature_text = brindlemar::base64_decode(*signature);
  if (!signature_text) return std::unexpected("the update feed's signature is not base64");

  UpdateOffer offer;
  offer.version = *version_text;
  offer.current_version = options.current_version;
  offer.date = text_field(*feed, "pub_date");
  offer.body = text_field(*feed, "notes");
  offer.url = *url;
  offer.signature = std::move(*signature_text);
  // Must stay the last use of the feed: `entry` and `platforms` point into it, and the fields
  // above were copied out first.
  offer.raw = std::move(*feed);
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace

std::string updater_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::expected<std::optional<UpdateOffer>, std::string> check_for_update(
    const UpdaterOptions& options) {
  auto client = client_for(options);
  if (!client) return std::unexpected(client.error());
  // Returned unchanged when the endpoint list is empty; otherwise each failing endpoint overwrites
  // it, so the caller sees only the last failure.
  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : options.endpoints) {
    if (auto ok = check_transport(endpoint); !ok) {
      last_error = ok.error();
      continue;
    }
    http::HttpRequest request;
    request.url = endpoint;
    request.headers = {{"accept", "application/json"}};
    request.max_body_bytes = options.max_feed_bytes;
    request.check_redirect = check_transport;
    auto response = client->send(request);
    if (!response) {
      last_error = "the update feed could not be fetched: " + response.error().message;
      continue;
    }
    // "No content" means there is no update and ends the search; later endpoints are not asked.
    if (response->status == 204) return std::optional<UpdateOffer>();
    if (response->status != 200) {
      last_error = "the update feed answered " + http::status_with_reason(response->status);
      continue;
    }
    // A 200 answer is final even when read_feed rejects it: its error goes to the caller, not on
    // to the next endpoint.
    return read_feed(options, *response);
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> install_package(const fs::path& target, std::string_view bytes) {
  // The new program keeps the installed one's permissions (a shared install stays startable by
  // every account), special bits aside; the owner can always run it.
  mode_t mode = 0755;
  // For example, an installed 0555 becomes 0755 and 04750 becomes 0750. If stat fails, as when no
  // target exists yet, 0755 stands.
  if (struct stat st{}; stat(target.c_str(), &st) == 0) mode = (st.st_mode & 0777) | S_IRWXU;
  if (auto written = sys::write_private_file(target, bytes, mode); !written) {
    return std::unexpected("cannot install the update at " + target.string() + ": " +
                           written.error().message());
  }
  return {};
}

Json started_event(const http::HttpResponse& head) {
  Json data = Json::object();
  if (auto length = head.header("content-length")) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    // The number must fill the whole header: "12x" stops early and a value beyond 64 bits sets ec,
    // and in both cases "data" stays an empty object.
    if (ec == std::errc() && end == length->data() + length->size()) data["contentLength"] = n;
  }
  return Json{{"event", "Started"}, {"data", data}};
}

std::expected<void, std::string> download_and_install(const UpdaterOptions& options,
                                                      const UpdateOffer& offer,
                                                      const DownloadEvents& events) {
  // The key is decoded and parsed before any request, so a bad key fails without a download.
  auto key_file = brindlemar::base64_decode(options.pubkey);
  if (!key_file) return std::unexpected("the update public key is not base64");
  auto key = parse_minisign_key(*key_file);
  if (!key) return std::unexpected(key.error());
  if (auto ok = check_transport(offer.url); !ok) return std::unexpected(ok.error());
  auto client = client_for(options);
  if (!client) return std::unexpected(client.error());

  std::string package;
  http::HttpRequest request;
  request.url = offer.url;
  request.headers = {{"accept", "application/octet-stream"}};
  request.max_body_bytes = options.max_package_bytes;
  request.check_redirect = check_transport;
  // Returns false for any status but 200, so an error page raises no "Started" event.
  request.on_head = [&](const http::HttpResponse& head) {
    if (head.status != 200) return false;
    events(started_event(head));
    return true;
  };
  // Chunks gather in memory because the signature is checked over the complete package.
  request.on_body = [&](std::string_view chunk) {
    package.append(chunk);
    events(Json{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
    return true;
  };
  auto response = client->send(request);
  if (!response) {
    return std::unexpected("the update download failed: " + response.error().message);
  }
  if (response->status != 200) {
    return std::unexpected("the update download answered " +
                           http::status_with_reason(response->status));
  }
  // Marks the end of the transfer only: verification and installation follow and can still fail,
  // so listeners must take success from the return value.
  events(Json{{"event", "Finished"}});
  // On success this yields the trusted comment, which the version check below reads. Both checks
  // must pass before install_package writes anything.
  auto verified = verify_minisign(*key, offer.signature, package);
  if (!verified) return std::unexpected(verified.error());
  if (auto ok = check_signed_version(options, offer, *verified); !ok) {
    return std::unexpected(ok.error());
  }
  return install_package(options.target, package);
}

}  // namespace brindlemar_lib::updater
