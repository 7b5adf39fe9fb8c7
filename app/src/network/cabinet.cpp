/*
 * Relays one JSON request: cabinet_request first decides whether the token may travel to the
 * address, then builds a client for this call, sends, and returns the status with the decoded
 * text. The status is not judged here, so a 404 that arrives is an answer, not an error.
 */
#include "network/cabinet.h"

#include <brindlemar/text.h>
#include <curl/curl.h>

#include <memory>

#include "http/address_kind.h"
#include "http/body_text.h"

namespace brindlemar_lib::network {

nlohmann::ordered_json CabinetResponse::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = status;
  out["body"] = body;
  return out;
}

std::string cabinet_method(const std::optional<std::string>& method) {
  // A missing method counts as GET. "patch" becomes "PATCH" and is returned, while "HEAD" is not
  // in the list and ends as GET.
  const std::string name = brindlemar::ascii_upper(method.value_or("GET"));
  for (std::string_view known : {"POST", "PUT", "PATCH", "DELETE"}) {
    if (name == known) return name;
  }
  return "GET";
}

bool token_transport_allowed(std::string_view url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return true;  // the request itself fails on an address that does not parse
  }
  // Reads one URL part in lower case, or an empty string if it cannot be read. libcurl allocates
  // `out`, so it is copied first and then released with curl_free.
  auto get = [&](CURLUPart part) {
    char* out = nullptr;
    std::string value;
    if (curl_url_get(u.get(), part, &out, 0) == CURLUE_OK && out != nullptr) value = out;
    curl_free(out);
    return brindlemar::ascii_lower(value);
  };
  const std::string scheme = get(CURLUPART_SCHEME);
  return scheme == "https" || http::names_this_machine(get(CURLUPART_HOST));
}

http::ClientConfig cabinet_client_config(const http::ClientContext& client) {
  http::ClientConfig config;
  config.user_agent = std::string(kCabinetAgent);
  config.timeout = std::chrono::seconds(30);
  config.max_redirects = 10;
  config.proxy = http::ProxyChoice::from_environment();
  config.ca_file = client.ca_file;
  return config;
}

std::expected<CabinetResponse, std::string> cabinet_request(const CabinetArgs& args,
                                                            const http::ClientContext& client) {
  // A token of nothing but spaces counts as absent: no transport check and no authorization
  // header. Trimming serves this test only; the header carries the token as given.
  const bool send_token = args.token && !brindlemar::trim_unicode_space(*args.token).empty();
  // Checked before the client is built, so a refusal sends nothing at all.
  if (send_token && !token_transport_allowed(args.url)) {
    return std::unexpected(
        "Refusing to send the access token over an unencrypted connection (URL: " + args.url + ")");
  }

  auto built = http::HttpClient::build(cabinet_client_config(client), client.env);
  if (!built) return std::unexpected("Failed to build client: " + built.error());

  http::HttpRequest request;
  request.method = cabinet_method(args.method);
  request.url = args.url;
  request.max_body_bytes = kCabinetMaxBytes;
  request.headers.emplace_back("accept", "application/json");
  if (send_token) request.headers.emplace_back("authorization", "Bearer " + *args.token);
  // A body that is present but empty still sets the content type; only an absent one leaves it
  // out.
  if (args.body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = *args.body;
  }
  auto response = built->send(request);
  if (!response) return std::unexpected(response.error().message);
  CabinetResponse answer;
  answer.status = static_cast<std::uint16_t>(response->status);
  answer.body = http::decode_body_text(response->body, response->header("content-type"));
  return answer;
}

}  // namespace brindlemar_lib::network
