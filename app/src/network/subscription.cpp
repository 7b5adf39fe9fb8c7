/*
 * Fetches a subscription over HTTP, gathers its body and selected response headers into a
 * SubscriptionData record, and writes that record as JSON or reads it back.
 * fetch_subscription_data builds the identity headers once, runs fetch_once, and may run it again
 * with another agent. fetch_once sends the request, checks the status, fills the metadata and
 * decodes the body. One table, metadata_fields, drives the filling, writing and parsing, so a row
 * added there takes part in all three. Failures travel up as error texts.
 */
#include "network/subscription.h"

#include <brindlemar/text.h>

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "http/body_text.h"
#include "http/status_reason.h"
#include "network/device_identity.h"

namespace brindlemar_lib::network {

namespace {

using Field = std::optional<std::string> SubscriptionData::*;

// One row ties a member of the record to its JSON key and to the response headers that can fill
// it. The member pointer lets the loops read and write the field without a branch per name.
struct MetadataField {
  std::string_view key;
  Field field;
  std::initializer_list<std::string_view> names;
};

// Declared order = JSON key order; header names in the order they are tried.
const std::array<MetadataField, 16>& metadata_fields() {
  // Built on the first call and shared afterwards. The count must match the rows: a larger one
  // would leave a row with a null member pointer, which the loops would follow.
  static const std::array<MetadataField, 16> kFields{{
      {"profile_title", &SubscriptionData::profile_title, {"profile-title"}},
      {"profile_logo", &SubscriptionData::profile_logo, {"profile-logo"}},
      {"user_info", &SubscriptionData::user_info, {"subscription-userinfo"}},
      {"support_url", &SubscriptionData::support_url, {"support-url"}},
      {"web_page_url", &SubscriptionData::web_page_url, {"profile-web-page-url"}},
      {"public_url", &SubscriptionData::public_url, {"profile-public-url"}},
      {"bot_url", &SubscriptionData::bot_url, {"profile-bot-url"}},
      {"update_interval", &SubscriptionData::update_interval, {"profile-update-interval"}},
      {"announce", &SubscriptionData::announce, {"announce", "announce-url"}},
      {"announcement", &SubscriptionData::announcement, {"announcement"}},
      {"announcement_image",
       &SubscriptionData::announcement_image,
       {"announcement-image", "announcement-img"}},
      {"theme", &SubscriptionData::theme, {"profile-theme", "app-theme"}},
      {"autoserver", &SubscriptionData::autoserver, {"autoserver", "auto-server"}},
      {"routing", &SubscriptionData::routing, {"routing", "profile-routing"}},
      {"stories", &SubscriptionData::stories, {"stories"}},
      {"cabinet_url",
       &SubscriptionData::cabinet_url,
       {"x-cabinet-url", "cabinet-url", "profile-cabinet-url"}},
  }};
  return kFields;
}

// Takes tab and printable ASCII, and also the empty text. The cast comes first because a plain
// char may be negative; "é" arrives as bytes 0xC3 0xA9 and is refused.
bool is_usable_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

// Case-insensitive, anywhere in the body, without a lower-cased copy of it.
bool contains_html(std::string_view body) {
  // Each "<" is tried as a start. The doctype must match through its closing bracket, while
  // "<html" also matches a tag with attributes.
  for (auto at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
    const std::string_view rest = body.substr(at);
    if (brindlemar::starts_with_ignore_ascii_case(rest, "<!doctype html>") ||
        brindlemar::starts_with_ignore_ascii_case(rest, "<html")) {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kHtmlPageError =
    "Server returned an HTML page instead of the subscription config. This usually happens when "
    "the firewall blocks the request or requires a browser challenge.";

// `default_agent` records that the caller named no agent, the one case in which
// fetch_subscription_data may try again with another.
struct FetchResult {
  SubscriptionData data;
  bool default_agent = false;
};

// The identity headers are read once per fetch and sent with each of its requests.
http::HeaderList request_headers(const SubscriptionArgs& args, const DeviceEnv& device) {
  http::HeaderList headers{{"accept", "*/*"}, {"connection", "keep-alive"}};
  // An unset choice counts as yes. On an explicit false resolve_hwid is not called either, so no
  // identifier is read, created or stored.
  if (args.send_hwid.value_or(true)) {
    headers.emplace_back("x-hwid", resolve_hwid(device.data_dir, device.tools, device.sources));
    headers.emplace_back("x-device-os", device_os_name(device.sources));
    // An unknown version or model leaves its header out instead of sending it empty.
    if (auto v = platform_os_version(device.tools, device.sources); !v.empty()) {
      headers.emplace_back("x-ver-os", v);
    }
    if (auto m = platform_device_model(device.tools, device.sources); !m.empty()) {
      headers.emplace_back("x-device-model", m);
    }
  }
  return headers;
}

std::expected<FetchResult, std::string> fetch_once(const SubscriptionArgs& args,
                                                   const http::HeaderList& headers,
                                                   const http::ClientContext& client) {
  FetchResult result;
  std::string agent;
  // A blank agent counts as none, but a usable one is sent exactly as given, untrimmed.
  if (args.user_agent && !brindlemar::trim_unicode_space(*args.user_agent).empty()) {
    agent = *args.user_agent;
  } else {
    agent = kDefaultSubscriptionAgent;
    result.default_agent = true;
  }

  auto response = send_subscription_request(agent, args.url, headers, client);
  if (!response) {
    // The stage separates an answer that broke off after its head from a request that got no
    // answer; only the latter names the URL.
    if (response.error().stage == http::HttpError::Stage::after_head) {
      return std::unexpected("Failed to read response: " + response.error().message);
    }
    return std::unexpected("Request failed after send: " + response.error().message +
                           " (URL: " + args.url + ")");
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected("Server returned error: " + http::status_with_reason(response->status));
  }
  fill_subscription_metadata(result.data, response->headers);
  const auto content_type = response->header("content-type");
  result.data.body = http::decode_body_text(std::move(response->body), content_type);
  // The check runs on the decoded text, so the page's character set does not hide the tags, and it
  // turns a page sent with a 2xx status into an error.
  if (contains_html(result.data.body)) return std::unexpected(std::string(kHtmlPageError));
  return result;
}

}  // namespace

void fill_subscription_metadata(SubscriptionData& data, const http::HeaderList& headers) {
  for (const auto& field : metadata_fields()) {
    std::optional<std::string> value;
    for (auto name : field.names) {
      auto found = http::find_header(headers, name);
      if (!found) continue;
      // The first header present decides, even when its value is unusable: if "announce" holds
      // non-ASCII bytes, "announce-url" is not tried and the field ends up none.
      if (is_usable_value(*found)) value = std::move(found);
      break;
    }
    // The one field that is trimmed here, with blank turned into none. The new string is complete
    // before the assignment replaces the text that `trimmed` points into.
    if (value && field.field == &SubscriptionData::cabinet_url) {
      const std::string_view trimmed = brindlemar::trim(*value, " \t\n\r\f");
      value = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    // Assigned even when nothing was found, so a value already in `data` is cleared.
    data.*field.field = std::move(value);
  }
}

namespace {

// The record's text as JSON: the body first, then the metadata in declared order, absent as null.
// `write` gets the record's own JSON pieces, `string` each text value.
template <class Pieces, class Strings>
void write_record(const SubscriptionData& data, Pieces write, Strings string) {
  write("{\"body\":");
  string(data.body);
  for (const auto& field : metadata_fields()) {
    write(",\"");
    // Keys go out as they stand, with their quotes in the pieces around them, so a key in the
    // table must hold nothing that JSON would escape.
    write(field.key);
    write("\":");
    if (const auto& value = data.*field.field) {
      string(*value);
    } else {
      write("null");
    }
  }
  write("}");
}

std::size_t metadata_size(const SubscriptionData& data) {
  // Covers the keys, quotes, punctuation and nulls: a record with an empty body and all 16 fields
  // absent takes 306 characters. Longer keys or more rows eat into the rest.
  std::size_t size = 400;
  for (const auto& field : metadata_fields()) {
    if (const auto& value = data.*field.field) size += value->size();
  }
  return size;
}

}  // namespace

std::string write_subscription_data(const SubscriptionData& data) {
  // Room for the escapes too (a share-link body has a "\n" per line), so that a large body is
  // written into one buffer, never grown by a copy of all that came before.
  std::string out;
  // A body of 8000 bytes gets 9000 plus the metadata. This is only an estimate: a text with more
  // escapes still comes out right, at the price of a larger buffer.
  out.reserve(data.body.size() + data.body.size() / 8 + metadata_size(data));
  write_record(
      data, [&out](std::string_view piece) { out += piece; },
      [&out](std::string_view text) { brindlemar::append_json_string(out, text); });
  return out;
}

std::string write_subscription_answer(const SubscriptionData& data) {
  // Each escape of the record's text is escaped once more: room for twice as many.
  std::string out;
  out.reserve(data.body.size() + data.body.size() / 4 + 2 * metadata_size(data));
  // The answer is one JSON string whose content is the record's JSON, so `{"body":` appears as
  // `{\"body\":` and a reader parses twice. The outer quotes are added here because write_record
  // knows only the record.
  out += '"';
  write_record(
      data, [&out](std::string_view piece) { brindlemar::append_json_text_nested(out, piece); },
      [&out](std::string_view text) { brindlemar::append_json_string_nested(out, text); });
  out += '"';
  return out;
}

std::expected<SubscriptionData, std::string> parse_subscription_data(std::string_view text) {
  auto json = brindlemar::parse_json_strict(text);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected(std::string("not an object"));
  SubscriptionData data;
  auto body = json->find("body");
  // The body is the one required member. Metadata may be absent or null, which read the same, but
  // another type fails the whole record; unknown keys are ignored.
  if (body == json->end() || !body->is_string()) {
    return std::unexpected(std::string("`body` missing or not a string"));
  }
  data.body = body->get<std::string>();
  for (const auto& field : metadata_fields()) {
    auto it = json->find(std::string(field.key));
    if (it == json->end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected("`" + std::string(field.key) + "` not a string");
    data.*field.field = it->get<std::string>();
  }
  return data;
}

// Looks at the first character after leading space and parses nothing: "{oops" counts as JSON, a
// blank text does not.
bool body_is_json(std::string_view text) {
  const std::string_view rest = brindlemar::trim_unicode_space_front(text);
  return !rest.empty() && (rest.front() == '{' || rest.front() == '[');
}

http::ClientConfig subscription_client_config(const std::string& user_agent,
                                              const http::ClientContext& client) {
  // Each attempt builds its own client from this, so a second try starts with a fresh timeout.
  http::ClientConfig config;
  config.user_agent = user_agent;
  config.timeout = std::chrono::seconds(30);
  config.max_redirects = 10;
  config.proxy = http::ProxyChoice::from_environment();
  config.ca_file = client.ca_file;
  return config;
}

std::expected<http::HttpResponse, http::HttpError> send_subscription_request(
    const std::string& user_agent, const std::string& url, const http::HeaderList& headers,
    const http::ClientContext& client) {
  auto built = http::HttpClient::build(subscription_client_config(user_agent, client), client.env);
  if (!built) {
    // A client that cannot be built is reported as a failure before the head, so callers handle
    // one error type.
    return std::unexpected(http::HttpError{http::HttpError::Stage::before_head,
                                           "Failed to build client: " + built.error()});
  }
  http::HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.max_body_bytes = kSubscriptionMaxBytes;
  // An error status is answered without reading its body.
  request.on_head = [](const http::HttpResponse& head) {
    // The same range as the status check in fetch_once; a status accepted there but refused here
    // would arrive without its body.
    return head.status >= 200 && head.status <= 299;
  };
  return built->send(request);
}

std::expected<SubscriptionData, std::string> fetch_subscription_data(
    const SubscriptionArgs& args, const DeviceEnv& device, const http::ClientContext& client) {
  // Built once for both attempts, so they carry the same identity even when the identifier could
  // not be stored.
  const http::HeaderList headers = request_headers(args, device);
  auto first = fetch_once(args, headers, client);
  // A failed first request is final; the second agent is for answers that arrived but were not in
  // the wanted form.
  if (!first) return std::unexpected(first.error());
  // A list of share links without a routing header, fetched with the default agent, gets a second
  // try; a body starting with "{" or "[" does not, nor does an agent the caller chose.
  if (!first->data.routing && !body_is_json(first->data.body) && first->default_agent) {
    SubscriptionArgs again = args;
    again.user_agent = std::string(kSecondSubscriptionAgent);
    // Judged on the record itself: its text reads back with the same routing value and a body
    // that starts the same way, so writing and reading it again would decide nothing else.
    if (auto second = fetch_once(again, headers, client);
        second && (second->data.routing || body_is_json(second->data.body))) {
      // The second answer wins only if it brings routing or a JSON body. Otherwise, or when it
      // fails, its result is dropped without an error and the first record stands.
      return std::move(second->data);
    }
  }
  return std::move(first->data);
}

std::expected<std::string, std::string> fetch_subscription_native(
    const SubscriptionArgs& args, const DeviceEnv& device, const http::ClientContext& client) {
  auto data = fetch_subscription_data(args, device, client);
  if (!data) return std::unexpected(data.error());
  // The plain form, which parse_subscription_data can read back, not the nested one of
  // write_subscription_answer.
  return write_subscription_data(*data);
}

}  // namespace brindlemar_lib::network
