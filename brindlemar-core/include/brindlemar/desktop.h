#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "brindlemar/json.h"

namespace brindlemar {

// The library's entry for the program: a node record and the connect options, as the interface
// sent them, become the Xray document for proxy mode or, with `tunnel`, TUN mode.
std::expected<Json, std::string> build_desktop_xray(Json node, Json opts, std::uint16_t socks_port,
                                                    std::uint16_t http_port, std::string listen,
                                                    std::uint16_t api_port, bool tunnel);

}  // namespace brindlemar
