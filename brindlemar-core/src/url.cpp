/*
 * Parses http URLs into their parts, writes them back in normal form and looks up query
 * parameters. parse_http_url cuts a cleaned copy of the input from left to right: scheme,
 * authority, path, query, fragment. Each of these steps leaves `rest` at the start of the next
 * part, so they cannot be reordered. Parts are stored percent-encoded, and the query is decoded
 * only when query_param or query_map reads it.
 */
#include "brindlemar/url.h"

#include <array>
#include <cstddef>
#include <vector>

#include "brindlemar/text.h"
#include "url_host.h"

namespace brindlemar {

namespace {

// A percent-encode set of the URL Standard: the C0 controls, DEL and non-ASCII bytes, which every
// set encodes, and the set's own ASCII members.
struct EncodeSet {
  std::array<bool, 256> encoded{};

  constexpr explicit EncodeSet(std::string_view members) {
    for (std::size_t b = 0; b < encoded.size(); ++b) encoded[b] = b < 0x20 || b > 0x7E;
    // The cast keeps the index within 0 to 255 where char is signed.
    for (const char c : members) encoded[static_cast<unsigned char>(c)] = true;
  }
};

// None of the sets contains "%", so escapes already in the input are kept and not escaped twice.
constexpr EncodeSet kFragmentSet(" \"<>`");
constexpr EncodeSet kSpecialQuerySet(" \"#<>'");
constexpr EncodeSet kPathSet(" \"#<>?`{}");
constexpr EncodeSet kUserinfoSet(" \"#<>?`{}/:;=@[\\]^|");

std::string percent_encode(std::string_view text, const EncodeSet& set) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!set.encoded[b]) continue;
    out.append(text.substr(run, i - run));
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    run = i + 1;
  }
  out.append(text.substr(run));
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Leading and trailing C0 controls and spaces go, then every tab and newline; the bytes are then
// read as UTF-8, an invalid sequence standing for U+FFFD as a decoder would give it.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string kept;
  kept.reserve(input.size());
  for (const char c : input) {
    // Tabs and line breaks go from the middle as well, so a link wrapped over two lines still
    // parses.
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  }
  if (is_valid_utf8(kept)) return kept;
  return utf8_lossy(kept);
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text) {
  // A colon with nothing after it means no port, not an error.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!is_digit(c)) return std::unexpected("invalid port number");
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  const auto value = parse_unsigned<std::uint32_t>(text.size() > 5 ? "99999999999" : text);
  if (!value || *value > 65535) return std::unexpected("invalid port number");
  return static_cast<std::uint16_t>(*value);
}

// Expects the path without its leading slash and returns it with one: an empty text gives "/". Dot
// segments are resolved on the way, so "a/../b" gives "/b".
std::string parse_path(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find_first_of("/\\", start);
    const bool last = slash == std::string_view::npos;
    const std::string_view raw = text.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(raw)) {
      // Going up from the root stays at the root.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment names a directory, and the empty segment keeps its trailing slash:
      // "a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(raw, kPathSet));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

// Calls `fn(name, value)` for each non-empty "&"-separated pair of the query, form-decoded.
template <typename Fn>
void for_each_pair(const HttpUrl& url, Fn&& fn) {
  if (!url.query) return;
  std::string_view rest = *url.query;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      // Only the first "=" separates: "a=b=c" has the value "b=c", and a bare "a" has an empty
      // one.
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      // The name is decoded but the value is handed over raw, for the callback to decode if it
      // wants it. Returning false ends the walk.
      if (!fn(form_decode(name), value)) return;
    }
    if (amp == std::string_view::npos) return;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string HttpUrl::href() const {
  std::string out = "http://";
  // Empty user information is dropped together with its "@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ':' + password;
    out += '@';
  }
  out += host;
  if (port && *port != 80) out += ':' + std::to_string(*port);
  out += path;
  // A query that is present but empty still writes its "?".
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::expected<HttpUrl, std::string> parse_http_url(std::string_view input) {
  // `rest` and the views cut from it point into this string, so it has to live until the end of
  // the function.
  const std::string cleaned = clean_input(input);
  std::string_view rest = cleaned;

  std::size_t colon = 0;
  while (colon < rest.size() &&
         (is_alpha(rest[colon]) || (colon > 0 && (is_digit(rest[colon]) || rest[colon] == '+' ||
                                                  rest[colon] == '-' || rest[colon] == '.')))) {
    ++colon;
  }
  // "example.com/a" stops at the slash and counts as relative, while "example.com:80" reads as a
  // scheme named "example.com" and fails the next check.
  if (colon == 0 || colon == rest.size() || rest[colon] != ':') {
    return std::unexpected("relative URL without a base");
  }
  if (!ascii_iequals(rest.substr(0, colon), "http")) return std::unexpected("not an http URL");
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  HttpUrl url;
  // A backslash ends the authority just as a slash does.
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority.size());

  // The user information ends at the last "@"; earlier ones belong to it and are escaped.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // In "a@b@host" the user information is "a@b", stored as "a%40b". The first colon starts the
    // password, and later ones are escaped in it.
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t split = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, split), kUserinfoSet);
    if (split != std::string_view::npos) {
      url.password = percent_encode(userinfo.substr(split + 1), kUserinfoSet);
    }
    authority.remove_prefix(at + 1);
  }

  // The port starts at the first ":" outside the brackets of an IPv6 address.
  std::size_t port_colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // For "[::1]:8080" the colons inside the brackets are passed over and the one at index 5 is
    // taken.
    if (authority[i] == ':' && !in_brackets) {
      port_colon = i;
      break;
    }
  }
  const std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return std::unexpected("empty host");
  auto host = url_detail::parse_special_host(host_text);
  if (!host) return std::unexpected(std::move(host.error()));
  url.host = std::move(*host);
  if (port_colon != std::string_view::npos) {
    auto port = parse_port(authority.substr(port_colon + 1));
    if (!port) return std::unexpected(std::move(port.error()));
    url.port = *port;
  }

  // parse_path puts a slash before each segment, so the separator goes first; otherwise "/a" would
  // become "//a".
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t path_end = rest.find_first_of("?#");
  url.path = parse_path(rest.substr(0, path_end));
  rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);

  if (!rest.empty() && rest.front() == '?') {
    const std::size_t hash = rest.find('#');
    // For "?a=1#f" the hash is at index 4, so three characters after the "?" are taken: "a=1".
    url.query = percent_encode(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                               kSpecialQuerySet);
    rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
  }
  if (!rest.empty() && rest.front() == '#')
    url.fragment = percent_encode(rest.substr(1), kFragmentSet);
  return url;
}

// The first pair with this name wins, unlike in query_map. A name without a value gives an empty
// string, not nullopt.
std::optional<std::string> query_param(const HttpUrl& url, std::string_view key) {
  std::optional<std::string> found;
  for_each_pair(url, [&](const std::string& name, std::string_view value) {
    if (name != key) return true;
    found = form_decode(value);
    return false;
  });
  return found;
}

std::map<std::string, std::string> query_map(const HttpUrl& url) {
  std::map<std::string, std::string> params;
  for_each_pair(url, [&](std::string name, std::string_view value) {
    // A repeated name overwrites the earlier value, so the last one wins.
    params.insert_or_assign(std::move(name), form_decode(value));
    return true;
  });
  return params;
}

std::string param_or(const std::map<std::string, std::string>& params, std::string_view key,
                     std::string_view fallback) {
  // An empty value counts as missing, so "type=" also yields the fallback.
  if (const auto it = params.find(std::string(key)); it != params.end() && !it->second.empty()) {
    return it->second;
  }
  return std::string(fallback);
}

}  // namespace brindlemar
