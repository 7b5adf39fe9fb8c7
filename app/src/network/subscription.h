#pragma once

// The subscription fetch: one HTTPS GET with the device identity, the provider metadata from the
// response headers, and the answer as the JSON text of a SubscriptionData.

#include <brindlemar/json.h>

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"
#include "network/device_identity.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::network {

inline constexpr std::string_view kDefaultSubscriptionAgent = "BRINDLEMAR/1.0";
// A longer subscription body fails the fetch rather than the memory of the machine.
inline constexpr std::size_t kSubscriptionMaxBytes = 32 * 1024 * 1024;
inline constexpr std::string_view kSecondSubscriptionAgent = "Happ/2.0 (BRINDLEMAR 3.0.5)";

struct SubscriptionData {
  std::string body;
  std::optional<std::string> profile_title;
  std::optional<std::string> profile_logo;
  std::optional<std::string> user_info;
  std::optional<std::string> support_url;
  std::optional<std::string> web_page_url;
  std::optional<std::string> public_url;
  std::optional<std::string> bot_url;
  std::optional<std::string> update_interval;
  std::optional<std::string> announce;
  std::optional<std::string> announcement;
  std::optional<std::string> announcement_image;
  std::optional<std::string> theme;
  std::optional<std::string> autoserver;
  std::optional<std::string> routing;
  std::optional<std::string> stories;
  std::optional<std::string> cabinet_url;

  friend bool operator==(const SubscriptionData&, const SubscriptionData&) = default;
};

// Fills the sixteen metadata fields from the response headers (the body is left alone).
void fill_subscription_metadata(SubscriptionData& data, const http::HeaderList& headers);

// Compact JSON, the seventeen keys in declared order, absent fields as null.
std::string write_subscription_data(const SubscriptionData& data);
// The command's answer: the JSON string of write_subscription_data's text, written in one pass
// into one buffer, the body never copied whole on the way.
std::string write_subscription_answer(const SubscriptionData& data);

// Reads a text written by write_subscription_data (any key order, unknown keys skipped).
std::expected<SubscriptionData, std::string> parse_subscription_data(std::string_view text);

// True when the first character after leading Unicode white space is "{" or "[".
bool body_is_json(std::string_view text);

// What the identity headers are made of; the defaults run the platform tools.
struct DeviceEnv {
  std::expected<std::filesystem::path, std::string> data_dir;
  sys::ToolPath tools;
  DeviceSources sources;
};

struct SubscriptionArgs {
  std::string url;
  std::optional<bool> send_hwid;
  std::optional<std::string> user_agent;
};

// The client of one subscription request: `user_agent`, the whole request within 30 s, at most ten
// redirects in a row, the proxy variables of `client`'s environment.
http::ClientConfig subscription_client_config(const std::string& user_agent,
                                              const http::ClientContext& client);

// Builds a client with `user_agent` and sends one GET with `headers`. A status outside 2xx comes
// back without its body. A client that cannot be built fails before the head, with the whole
// "Failed to build client: {0}" text.
std::expected<http::HttpResponse, http::HttpError> send_subscription_request(
    const std::string& user_agent, const std::string& url, const http::HeaderList& headers,
    const http::ClientContext& client);

// The whole fetch, second request included: the record, or the error text for the user.
std::expected<SubscriptionData, std::string> fetch_subscription_data(
    const SubscriptionArgs& args, const DeviceEnv& device, const http::ClientContext& client);

// The whole fetch; answers the SubscriptionData JSON text or the error text for the user.
std::expected<std::string, std::string> fetch_subscription_native(
    const SubscriptionArgs& args, const DeviceEnv& device, const http::ClientContext& client);

}  // namespace brindlemar_lib::network
