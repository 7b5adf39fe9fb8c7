#include "http/client.h"

#include <arpa/inet.h>
#include <brindlemar/text.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "http/address_kind.h"
#include "http/text_encoding.h"

namespace brindlemar_lib::http {

namespace {

using brindlemar::equals_ignore_ascii_case;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string value(out);
  curl_free(out);
  return value;
}

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<UrlParts> parse_url(const std::string& url) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  parts.scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  parts.host = url_part(u.get(), CURLUPART_HOST).value_or("");
  parts.port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  parts.host = brindlemar::ascii_lower(parts.host);
  return parts;
}

std::optional<std::string> env_value(const sys::EnvLookup& env, std::string_view lower,
                                     std::string_view upper) {
  for (auto name : {lower, upper}) {
    if (auto v = env(name); v && !v->empty()) return v;
  }
  return std::nullopt;
}

struct ProxySetting {
  std::string proxy;  // "" = no proxy
};

// Whether a NO_PROXY entry exempts `host`: "*" every host; a name itself and its subdomains (a
// leading dot ignored); an address itself, or an address block written with its prefix length.
bool no_proxy_matches(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string lower = brindlemar::ascii_lower(entry);
  if (lower.size() >= 2 && lower.front() == '[' && lower.back() == ']') {
    lower = lower.substr(1, lower.size() - 2);
  }
  if (const auto slash = lower.find('/'); slash != std::string::npos) {
    const auto bits =
        brindlemar::parse_unsigned<unsigned>(std::string_view(lower).substr(slash + 1));
    const std::string block = lower.substr(0, slash), address(host);
    unsigned char a[16] = {}, b[16] = {};
    int family = AF_INET;
    std::size_t size = 4;
    if (block.find(':') != std::string::npos) {
      family = AF_INET6;
      size = 16;
    }
    if (!bits || *bits > size * 8 || inet_pton(family, block.c_str(), a) != 1 ||
        inet_pton(family, address.c_str(), b) != 1) {
      return false;
    }
    for (unsigned i = 0; i < *bits; ++i) {
      const unsigned mask = 0x80u >> (i % 8);
      if ((a[i / 8] & mask) != (b[i / 8] & mask)) return false;
    }
    return true;
  }
  if (host == lower) return true;
  return host.size() > lower.size() && host.ends_with(lower) &&
         host[host.size() - lower.size() - 1] == '.';
}

bool no_proxy_exempts(std::string_view list, std::string_view host) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (no_proxy_matches(entry, host)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

ProxySetting proxy_for(const ProxyChoice& choice, const sys::EnvLookup& env,
                       const std::string& url) {
  switch (choice.kind) {
    case ProxyChoice::Kind::explicit_url:
      return {choice.url};
    case ProxyChoice::Kind::none:
      return {""};
    case ProxyChoice::Kind::environment:
      break;
  }
  ProxySetting s;
  auto parts = parse_url(url);
  const std::string scheme = parts ? parts->scheme : "";
  std::optional<std::string> proxy;
  if (scheme == "http") proxy = env_value(env, "http_proxy", "HTTP_PROXY");
  if (scheme == "https") proxy = env_value(env, "https_proxy", "HTTPS_PROXY");
  if (!proxy) proxy = env_value(env, "all_proxy", "ALL_PROXY");
  // NO_PROXY is decided here rather than by libcurl, so that whether a request goes through the
  // proxy is known for the redirect guard.
  const auto noproxy = env_value(env, "no_proxy", "NO_PROXY");
  if (noproxy && parts && no_proxy_exempts(*noproxy, parts->host)) return s;
  s.proxy = proxy.value_or("");
  return s;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  bool follow = false;
  HttpResponse response;
  bool head_done = false;
  bool redirect_pending = false;
  bool stopped_at_head = false;
  bool body_refused = false;
  std::size_t body_bytes = 0;
  bool body_too_large = false;
  bool body_reserved = false;
  // Set when this hop's addresses are judged against the kind of the hop before.
  std::optional<AddressKind> guard_from;
  std::optional<std::pair<AddressKind, std::string>> refused;  // the last address refused
};

std::string numeric_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

// Every connection of a guarded hop: an address the rule refuses is never connected to.
curl_socket_t open_guarded_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t->guard_from) {
    const AddressKind kind = address_kind(&address->addr);
    if (!redirect_allowed(*t->guard_from, kind)) {
      t->refused.emplace(kind, numeric_text(&address->addr));
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string refused_redirect(const std::string& url, AddressKind from, AddressKind to,
                             const std::string& address) {
  return "Refused a redirect to " + url + ": it leads from a " + std::string(kind_name(from)) +
         " address to the " + std::string(kind_name(to)) + " address " + address;
}

// Room for the whole body once, from its Content-Length, but never more than the body may hold: a
// length the server made up costs no more memory than the limit.
void reserve_body(HttpResponse& response, std::optional<std::size_t> max_body_bytes) {
  constexpr std::size_t kUnlimitedReserve = 8 * 1024 * 1024;
  const auto length = response.header("content-length");
  if (!length) return;
  const auto bytes = brindlemar::parse_unsigned<std::size_t>(trim_ows(*length));
  if (!bytes) return;
  response.body.reserve(std::min(*bytes, max_body_bytes.value_or(kUnlimitedReserve)));
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (t->head_done || t->redirect_pending) return n;  // trailers
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto code = brindlemar::parse_unsigned<unsigned>(trim_ows(line.substr(space + 1, 3)));
      t->response.status = code.value_or(0);
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    if (t->response.status < 200) return n;  // an interim 1xx head
    if (t->follow && is_followed_redirect(t->response.status) &&
        t->response.has_header("location")) {
      t->redirect_pending = true;
      return n;
    }
    t->head_done = true;
    if (t->request->on_head && !t->request->on_head(t->response)) {
      t->stopped_at_head = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t')
    return n;
  t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->redirect_pending) return n;
  t->head_done = true;
  t->body_bytes += n;
  if (t->request->max_body_bytes && t->body_bytes > *t->request->max_body_bytes) {
    t->body_too_large = true;
    return 0;
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->body_refused = true;
      return 0;
    }
    return n;
  }
  if (!t->body_reserved) {
    t->body_reserved = true;
    reserve_body(t->response, t->request->max_body_bytes);
  }
  t->response.body.append(data, n);
  return n;
}

std::expected<Slist, std::string> header_list(const HeaderList& headers, bool has_body) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  };
  Slist owner;
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
      curl_slist_free_all(list);
      return std::unexpected("invalid header name `" + brindlemar::utf8_lossy(name) + "`");
    }
    if (!is_valid_header_value(value)) {
      curl_slist_free_all(list);
      return std::unexpected("invalid value of header `" + name +
                             "`: control characters are not allowed");
    }
    // "name:" alone would remove the header; "name;" sends it with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) break;
  }
  // No "Expect: 100-continue" round trip for bodies.
  if (has_body) append("Expect:");
  owner.reset(list);
  return owner;
}

// Same scheme, host and port: the credentials of a request may go along on a redirect.
bool same_origin(const std::string& a, const std::string& b) {
  auto pa = parse_url(a);
  auto pb = parse_url(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

std::string curl_message(CURLcode rc, const char* errbuf) {
  std::string text = (errbuf != nullptr && *errbuf) ? std::string(errbuf) : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

std::expected<void, std::string> check_proxy_url(std::string_view proxy_url) {
  const std::string text(proxy_url);
  if (!is_valid_header_value(text)) return std::unexpected(std::string("control character in URL"));
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  const auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(),
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  if (url_part(u.get(), CURLUPART_HOST).value_or("").empty()) {
    return std::unexpected(std::string("proxy URL has no host"));
  }
  return {};
}

std::expected<HttpClient, std::string> HttpClient::build(ClientConfig config, sys::EnvLookup env) {
  if (config.user_agent && !is_valid_header_value(*config.user_agent)) {
    return std::unexpected(std::string("invalid user agent: control characters are not allowed"));
  }
  if (config.proxy.kind == ProxyChoice::Kind::explicit_url) {
    if (auto ok = check_proxy_url(config.proxy.url); !ok) {
      return std::unexpected("invalid proxy URL: " + ok.error());
    }
  }
  if (config.max_redirects < 0) config.max_redirects = 0;
  global_init();
  return HttpClient(std::move(config), std::move(env));
}

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  using Clock = std::chrono::steady_clock;
  auto fail = [](HttpError::Stage stage, std::string message) {
    return std::unexpected(HttpError{stage, std::move(message)});
  };
  Easy easy(curl_easy_init());
  if (!easy) return fail(HttpError::Stage::before_head, "could not create a transfer handle");
  CURL* h = easy.get();

  const auto deadline = Clock::now() + config_.timeout;
  std::string url = request.url;
  std::string method = request.method.empty() ? "GET" : request.method;
  std::optional<std::string> body = request.body;
  HeaderList headers = request.headers;
  char errbuf[CURL_ERROR_SIZE];

  // The address is used as given: libcurl would otherwise guess a missing scheme.
  {
    UrlHandle u(curl_url());
    const auto rc = u ? curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
    if (rc != CURLUE_OK) return fail(HttpError::Stage::before_head, curl_url_strerror(rc));
  }

  std::optional<AddressKind> from;  // the kind of the address the last hop reached
  for (int redirects = 0;; ++redirects) {
    auto list = header_list(headers, body.has_value());
    if (!list) return fail(HttpError::Stage::before_head, list.error());
    const ProxySetting proxy = proxy_for(config_.proxy, env_, url);
    const bool proxied = !proxy.proxy.empty();
    const std::string host = parse_url(url).value_or(UrlParts{}).host;
    if (from && proxied) {
      if (auto kind = host_kind(host); kind && !redirect_allowed(*from, *kind)) {
        return fail(HttpError::Stage::before_head, refused_redirect(url, *from, *kind, host));
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return fail(
          HttpError::Stage::before_head,
          "Operation timed out after " + std::to_string(config_.timeout.count()) + " milliseconds");
    }

    curl_easy_reset(h);
    errbuf[0] = '\0';
    Transfer t;
    t.request = &request;
    t.follow = config_.max_redirects > 0;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (config_.ca_file) {
      curl_easy_setopt(h, CURLOPT_CAINFO, config_.ca_file->c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, config_.ca_file->c_str());
    }
    // Always set both, so libcurl never falls back to the process environment itself.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    if (config_.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list->get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (from && !proxied) {
      t.guard_from = from;
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_guarded_socket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
      // A connection kept from an earlier hop would skip the check.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body->c_str());
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(h);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      t.response.url = effective;
    }
    if (t.stopped_at_head) return std::move(t.response);
    if (t.body_too_large) {
      return fail(HttpError::Stage::after_head, body_limit_message(*request.max_body_bytes));
    }
    if (rc != CURLE_OK && t.refused && !t.head_done) {
      return fail(HttpError::Stage::before_head,
                  refused_redirect(url, *from, t.refused->first, t.refused->second));
    }
    if (rc != CURLE_OK) {
      const auto stage = t.head_done ? HttpError::Stage::after_head : HttpError::Stage::before_head;
      return fail(stage, curl_message(rc, errbuf));
    }
    if (!t.redirect_pending) {
      if (!t.head_done) {
        // A response without body bytes: the head is complete now.
        t.head_done = true;
        if (request.on_head && !request.on_head(t.response)) return std::move(t.response);
      }
      t.response.body_read = true;
      return std::move(t.response);
    }

    char* target = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
      return fail(HttpError::Stage::before_head, "redirect without a usable Location");
    }
    if (redirects + 1 > config_.max_redirects) {
      return fail(HttpError::Stage::before_head,
                  "Maximum (" + std::to_string(config_.max_redirects) + ") redirects followed");
    }
    std::string next(target);
    if (config_.guard_redirects) {
      char* primary = nullptr;
      std::optional<AddressKind> reached;
      if (proxied) {
        reached = host_kind(host);
      } else if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &primary) == CURLE_OK && primary) {
        reached = address_kind(std::string_view(primary));
      }
      from = reached.value_or(AddressKind::global);
    }
    if (request.check_redirect) {
      if (auto allowed = request.check_redirect(next); !allowed) {
        return fail(HttpError::Stage::before_head, allowed.error());
      }
    }
    const long status = t.response.status;
    if ((status == 303 && method != "HEAD") ||
        ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
      std::erase_if(headers, [](const auto& kv) {
        return equals_ignore_ascii_case(kv.first, "content-type") ||
               equals_ignore_ascii_case(kv.first, "content-length");
      });
    }
    if (!same_origin(url, next)) {
      std::erase_if(headers, [](const auto& kv) {
        return equals_ignore_ascii_case(kv.first, "authorization") ||
               equals_ignore_ascii_case(kv.first, "cookie");
      });
    }
    url = std::move(next);
  }
}

std::string body_limit_message(std::size_t limit) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string size =
      limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MB" : std::to_string(limit) + " bytes";
  return "response body larger than " + size;
}

std::string status_with_reason(long status) {
  static constexpr std::array<std::pair<int, std::string_view>, 63> kReasons{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {0, ""},
  }};
  const std::string code = std::to_string(status);
  for (const auto& [number, reason] : kReasons) {
    if (number != 0 && number == status) return code + " " + std::string(reason);
  }
  return code;
}

namespace {

std::optional<std::string> charset_of(std::string_view content_type) {
  // media-type *( ";" name "=" value ), value a token or a quoted string
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const auto next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos &&
        equals_ignore_ascii_case(trim_ows(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_ows(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return std::string(value);
    }
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return std::nullopt;
}

}  // namespace

// A byte-order mark decides and is dropped; otherwise the label of the charset parameter, read as
// the web reads it, and UTF-8 for none or one it does not know.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return brindlemar::utf8_lossy(body.substr(3));
  if (body.starts_with("\xFE\xFF")) return decode_as("utf-16be", body.substr(2));
  if (body.starts_with("\xFF\xFE")) return decode_as("utf-16le", body.substr(2));
  std::optional<std::string_view> encoding;
  std::optional<std::string> charset;
  if (content_type) charset = charset_of(*content_type);
  if (charset) encoding = encoding_for_label(*charset);
  return decode_as(encoding.value_or("utf-8"), body);
}

std::string decode_body_text(std::string&& body, std::optional<std::string_view> content_type) {
  const bool byte_order_mark = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") ||
                               body.starts_with("\xFE\xFF");
  std::optional<std::string_view> encoding;
  std::optional<std::string> charset;
  if (content_type) charset = charset_of(*content_type);
  if (charset) encoding = encoding_for_label(*charset);
  const bool utf8 = !encoding || *encoding == "utf-8";
  if (!byte_order_mark && utf8 && brindlemar::is_valid_utf8(body)) return std::move(body);
  return decode_body_text(std::string_view(body), content_type);
}

}  // namespace brindlemar_lib::http
