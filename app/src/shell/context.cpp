/*
 * Turns two JSON texts, the application's configuration and its capability, into one AppContext,
 * and answers later questions about windows, URLs and plugin commands. The small readers at the
 * top check that an entry exists and has the right type, and report through bad, so the first
 * wrong entry throws and no half-filled context is returned. context_from_texts parses both texts
 * before it reads either, and generate_context feeds it the compiled-in pair. UrlScope and Grants
 * share glob_match, one for URL patterns and the other for window labels.
 */
#include "shell/context.h"

#include <brindlemar/json.h>
#include <brindlemar/text.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "updater/semver.h"

namespace brindlemar_lib::shell {

namespace config_data {
// A const at namespace scope is private to its file unless marked extern, so the keyword is what
// ties these two names to definitions in another file.
extern const std::string_view app_json;
extern const std::string_view capability_json;
}  // namespace config_data

namespace {

using brindlemar::Json;

[[noreturn]] void bad(const std::string& what) {
  throw std::runtime_error("invalid application configuration: " + what);
}

const Json& at(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) bad(std::string("missing ") + key);
  return j.at(key);
}

std::string text(const Json& j, const char* key) {
  const Json& v = at(j, key);
  if (!v.is_string()) bad(std::string(key) + " is not a text");
  return v.get<std::string>();
}

int integer(const Json& j, const char* key) {
  const Json& v = at(j, key);
  // The type is tested before the value is read, and the range while it is still a long long:
  // 4294967297 is refused here, where a plain int could have turned it into 1. Accepted sizes run
  // from 1 to 100000.
  if (!v.is_number_integer() || v.get<long long>() <= 0 || v.get<long long>() > 100000) {
    bad(std::string(key) + " is not a size");
  }
  return v.get<int>();
}

std::vector<std::string> texts(const Json& j, const char* key) {
  const Json& v = at(j, key);
  if (!v.is_array()) bad(std::string(key) + " is not a list");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) bad(std::string(key) + " holds a non-text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Json parse(std::string_view source, const char* name) {
  auto j = brindlemar::parse_json_strict(source);
  if (!j) bad(std::string(name) + ": " + j.error());
  return std::move(*j);
}

// On a mismatch the last star takes one more character and matching resumes behind it. With "a*c"
// and "abcc", the first "c" uses up the pattern too early, so mark moves to 3 and the second "c"
// completes the match.
bool glob_match(std::string_view pattern, std::string_view s) {
  // Iterative "*" matching with backtracking to the last star.
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    // The star is tested before the literal comparison, so a "*" in the text cannot use up the
    // pattern's star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pattern.size() && pattern[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The whole pattern must be used up, so this matches entire strings and not prefixes; an empty
  // pattern matches only an empty string.
  return p == pattern.size();
}

}  // namespace

bool UrlScope::allows(std::string_view url) const {
  // Schemes compare without case, as URL parsers lower-case them.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string normalized =
      brindlemar::ascii_lower(url.substr(0, colon)) + std::string(url.substr(colon));
  auto matches = [&](const std::string& pattern) { return glob_match(pattern, normalized); };
  if (std::ranges::any_of(deny, matches)) return false;
  // An empty allow list admits nothing.
  return std::ranges::any_of(allow, matches);
}

// Window labels may match by pattern, but the key must be equal to a granted one. A
// default-constructed Grants has no windows and so refuses everything.
bool Grants::allows(std::string_view key, std::string_view window_label, bool app_origin) const {
  if (!app_origin) return false;
  if (std::ranges::none_of(windows_,
                           [&](const std::string& w) { return glob_match(w, window_label); })) {
    return false;
  }
  return std::ranges::find(keys_, key) != keys_.end();
}

// The pointer leads into the windows vector, so it is valid only while the context lives and that
// vector is unchanged. If two windows share a label, the first one is found.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

AppContext context_from_texts(std::string_view app_source, std::string_view capability_source) {
  const Json app = parse(app_source, "app.json");
  const Json cap = parse(capability_source, "capability.json");
  AppContext ctx;
  ctx.product_name = text(app, "productName");
  ctx.version = text(app, "version");
  ctx.identifier = text(app, "identifier");

  for (const auto& w : at(at(app, "app"), "windows")) {
    WindowConfig window;
    window.label = text(w, "label");
    window.title = text(w, "title");
    window.url = text(w, "url");
    window.width = integer(w, "width");
    window.height = integer(w, "height");
    window.min_width = integer(w, "minWidth");
    window.min_height = integer(w, "minHeight");
    // The entry must be present, but a value that is not a boolean counts as false instead of
    // throwing.
    window.hidden_title = at(w, "hiddenTitle").is_boolean() && at(w, "hiddenTitle").get<bool>();
    ctx.windows.push_back(std::move(window));
  }

  const Json& build = at(app, "build");
  ctx.dev_url = text(build, "devUrl");
  static const std::regex kDevUrl(R"(^https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?(/.*)?$)");
  if (!std::regex_match(ctx.dev_url, kDevUrl)) bad("devUrl is not a URL");

  const Json& bundle = at(app, "bundle");
  ctx.icons = texts(bundle, "icon");
  ctx.external_bins = texts(bundle, "externalBin");

  const Json& plugins = at(app, "plugins");
  ctx.deep_link_schemes = texts(at(plugins, "deep-link"), "schemes");
  const Json& updater = at(plugins, "updater");
  ctx.updater.endpoints = texts(updater, "endpoints");
  ctx.updater.pubkey = text(updater, "pubkey");
  ctx.updater.windows_install_mode = text(at(updater, "windows"), "installMode");

  const Json& package = at(app, "package");
  ctx.package_name = text(package, "name");
  // The package's own version is written bare; only release tags carry a leading "v".
  if (ctx.version.starts_with('v') || !updater::parse_semver(ctx.version)) {
    bad("version is not a semantic version");
  }

  std::vector<std::string> keys;
  for (const auto& [plugin, commands] : at(cap, "grants").items()) {
    if (!commands.is_array()) bad("grants of " + plugin + " are not a list");
    for (const auto& command : commands) {
      if (!command.is_string()) bad("a grant of " + plugin + " is not a text");
      // Joins both parts into the form that Grants::allows compares: plugin "a" with command "b"
      // gives "plugin:a|b".
      keys.push_back("plugin:" + plugin + "|" + command.get<std::string>());
    }
  }
  // Grants stores no origin, so a capability written for another one has to be refused here, or
  // its keys would be granted to the app's pages.
  if (text(cap, "origin") != "app") bad("grants must be for the app's own pages");
  ctx.grants = Grants(texts(cap, "windows"), std::move(keys));
  const Json& opener = at(at(cap, "scopes"), "opener");
  ctx.opener_scope.allow = texts(opener, "allow");
  ctx.opener_scope.deny = texts(opener, "deny");
  return ctx;
}

AppContext generate_context() {
  return context_from_texts(config_data::app_json, config_data::capability_json);
}

}  // namespace brindlemar_lib::shell
