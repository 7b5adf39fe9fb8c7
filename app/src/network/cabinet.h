#pragma once

// The cabinet relay (the provider's account portal): sends one JSON API request for the interface
// and answers the status and body of whatever response arrives.

#include <brindlemar/json.h>

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"

namespace brindlemar_lib::network {

inline constexpr std::string_view kCabinetAgent = "BRINDLEMAR/2.0";
inline constexpr std::size_t kCabinetMaxBytes = 8 * 1024 * 1024;

struct CabinetArgs {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::string> token;
  std::optional<std::string> body;
};

struct CabinetResponse {
  std::uint16_t status = 0;
  std::string body;

  // {"status":...,"body":...} in that order.
  nlohmann::ordered_json to_json() const;
};

// "POST", "PUT", "PATCH" and "DELETE" in any letter case select themselves; anything else GET.
std::string cabinet_method(const std::optional<std::string>& method);

// The bearer token travels only over https; plain http is allowed to loopback hosts alone.
bool token_transport_allowed(std::string_view url);

// The relay's client: its own agent, the whole request within 30 s, at most ten redirects in a row,
// the proxy variables of `client`'s environment.
http::ClientConfig cabinet_client_config(const http::ClientContext& client);

std::expected<CabinetResponse, std::string> cabinet_request(const CabinetArgs& args,
                                                            const http::ClientContext& client);

}  // namespace brindlemar_lib::network
