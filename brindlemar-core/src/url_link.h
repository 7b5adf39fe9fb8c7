#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "brindlemar/json.h"
#include "brindlemar/url.h"

namespace brindlemar::link_detail {

// A vless or trojan link read once, for the outbound builder and for the link parameters the
// generator lays over its result.
struct UrlLink {
  HttpUrl url;
  std::map<std::string, std::string> params;  // query_map(url)
};

// link_to_http_url of `link` and its query map; fails as link_to_http_url does.
std::expected<UrlLink, std::string> read_url_link(std::string_view link);

// build_proxy_outbound's outbound for a vless or a trojan node whose link reads as `link`.
Json vless_outbound(const UrlLink& link);
Json trojan_outbound(const UrlLink& link);

}  // namespace brindlemar::link_detail
