/*
 * Judges a TUN configuration against tables of permitted keys before an engine may run it.
 * check_tun_config limits the size, parses the text, lets RepeatedKey read the raw text again for
 * doubled keys, and then walks the parsed tree starting from kDocument. check_members, check_typed
 * and check_value call one another down the tree and hand back the first Refusal, whose path and
 * reason become the error text. The search for doubled keys needs the raw text, since the tree no
 * longer shows them. No key is mandatory except the "type" of an element whose other keys depend
 * on it.
 */
#include "tun/config_check.h"

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "brindlemar/json.h"
#include "brindlemar/text.h"

namespace brindlemar_lib::tun {

namespace {

using brindlemar::Json;

// ---- What the interface writes -------------------------------------------------------------

enum class Kind { text, flag, integer, texts, object, objects };

// Field and Variant contain views that point back at Field and Variant, so both names are needed
// before either type is complete.
struct Field;
struct Variant;

struct Fields {
  const Field* data = nullptr;
  std::size_t size = 0;
};
struct Variants {
  const Variant* data = nullptr;
  std::size_t size = 0;
};

// The length comes from the array, so a row added to a table needs no count kept by hand: kDnsUdp
// gives 4. The view only points at the array, which therefore must have static storage.
template <std::size_t N>
constexpr Fields fields(const Field (&list)[N]) {
  return {list, N};
}
template <std::size_t N>
constexpr Variants variants(const Variant (&list)[N]) {
  return {list, N};
}

// One key and the kind of its value; an object's keys, or for a list of objects either their keys
// or, where "type" selects them, the keys of each type.
struct Field {
  // Must be in lower case: same_key lowers only the written key, so a capital in a table would
  // match nothing.
  std::string_view key;
  Kind kind;
  Fields inner = {};
  // When this is not empty, check_value uses it for the elements of the list and ignores `inner`.
  Variants typed = {};
};

struct Variant {
  // Compared exactly, letter case included: "Tun" selects nothing and is refused, although the key
  // "Type" is accepted.
  std::string_view type;
  Fields inner;  // besides "type"
};

// The tables run from the innermost object outwards, because an initializer can only point at
// arrays already declared. Leaving a key out of its table is what refuses it, so each added row
// widens what a configuration may ask of the engine.
constexpr Field kLog[] = {{"level", Kind::text}};

constexpr Field kDnsUdp[] = {{"tag", Kind::text},
                             {"server", Kind::text},
                             {"server_port", Kind::integer},
                             {"detour", Kind::text}};
constexpr Field kDnsThroughProxy[] = {
    {"tag", Kind::text}, {"server", Kind::text}, {"detour", Kind::text}};
constexpr Field kDnsLocal[] = {{"tag", Kind::text}};
constexpr Variant kDnsServers[] = {{"udp", fields(kDnsUdp)},
                                   {"https", fields(kDnsThroughProxy)},
                                   {"tcp", fields(kDnsThroughProxy)},
                                   {"local", fields(kDnsLocal)}};
constexpr Field kDns[] = {{"servers", Kind::objects, {}, variants(kDnsServers)},
                          {"final", Kind::text},
                          {"strategy", Kind::text}};

constexpr Field kTun[] = {{"tag", Kind::text},
                          {"address", Kind::texts},
                          {"auto_route", Kind::flag},
                          {"strict_route", Kind::flag},
                          {"stack", Kind::text}};
constexpr Variant kInbounds[] = {{"tun", fields(kTun)}};

constexpr Field kSocks[] = {{"tag", Kind::text},
                            {"server", Kind::text},
                            {"server_port", Kind::integer},
                            {"version", Kind::text}};
constexpr Field kDirect[] = {{"tag", Kind::text}};
constexpr Field kTls[] = {{"enabled", Kind::flag},
                          {"server_name", Kind::text},
                          {"insecure", Kind::flag},
                          {"alpn", Kind::texts}};
// Here "type" is an ordinary text that selects no other keys, unlike in the lists checked through
// Variants.
constexpr Field kObfs[] = {{"type", Kind::text}, {"password", Kind::text}};
constexpr Field kHysteria2[] = {{"tag", Kind::text},
                                {"server", Kind::text},
                                {"server_port", Kind::integer},
                                {"password", Kind::text},
                                {"tls", Kind::object, fields(kTls)},
                                {"obfs", Kind::object, fields(kObfs)}};
constexpr Variant kOutbounds[] = {
    {"socks", fields(kSocks)}, {"direct", fields(kDirect)}, {"hysteria2", fields(kHysteria2)}};

constexpr Field kResolver[] = {{"server", Kind::text}};
// Rules have one common list of keys. It holds neither "type" nor "rules", so a logical rule that
// nests others is refused.
constexpr Field kRule[] = {{"action", Kind::text},        {"protocol", Kind::text},
                           {"ip_cidr", Kind::texts},      {"ip_is_private", Kind::flag},
                           {"process_name", Kind::texts}, {"process_path_regex", Kind::texts},
                           {"outbound", Kind::text}};
constexpr Field kRoute[] = {{"auto_detect_interface", Kind::flag},
                            {"default_domain_resolver", Kind::object, fields(kResolver)},
                            {"rules", Kind::objects, fields(kRule)},
                            {"final", Kind::text}};

constexpr Field kDocument[] = {{"log", Kind::object, fields(kLog)},
                               {"dns", Kind::object, fields(kDns)},
                               {"inbounds", Kind::objects, {}, variants(kInbounds)},
                               {"outbounds", Kind::objects, {}, variants(kOutbounds)},
                               {"route", Kind::object, fields(kRoute)}};

// ---- The check -----------------------------------------------------------------------------

bool same_key(std::string_view written, std::string_view allowed) {
  return brindlemar::ascii_lower(written) == allowed;
}

std::string member_path(const std::string& path, std::string_view key) {
  // The document has the empty path, so its members get no leading dot: "" with "log" gives "log",
  // and "log" with "Output" gives "log.Output".
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string element_path(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

struct Refusal {
  std::string path;
  std::string why;
};

const char* expected_kind(Kind kind) {
  switch (kind) {
    case Kind::text:
      return "ожидается текст";
    case Kind::flag:
      return "ожидается true или false";
    case Kind::integer:
      return "ожидается целое число";
    case Kind::texts:
      return "ожидается список текстов";
    case Kind::object:
      return "ожидается объект";
    case Kind::objects:
      return "ожидается список объектов";
  }
  return "";
}

// Declared ahead because check_members and check_value call each other. The depth of that
// recursion is bounded by the tables, not by the document: only a permitted key of kind object or
// objects leads further down.
std::optional<Refusal> check_value(const Json& value, const Field& field, const std::string& path);

// Every key of `object` but `skip` must be one of `allowed`.
std::optional<Refusal> check_members(const Json& object, Fields allowed, const std::string& path,
                                     std::string_view skip = {}) {
  for (const auto& [key, value] : object.items()) {
    if (key == skip) continue;
    const Field* field = nullptr;
    for (std::size_t i = 0; i < allowed.size && !field; ++i) {
      if (same_key(key, allowed.data[i].key)) field = &allowed.data[i];
    }
    const std::string at = member_path(path, key);
    // Refused before its value is looked at, so whatever is nested below an unknown key is not
    // walked. The path keeps the spelling of the document.
    if (!field) return Refusal{at, "не разрешён"};
    if (auto refused = check_value(value, *field, at)) return refused;
  }
  return std::nullopt;
}

// An object whose "type" selects its keys.
std::optional<Refusal> check_typed(const Json& object, Variants types, const std::string& path) {
  // Keeps the key as written, for the lookup and for the error path. At most one key can match,
  // since check_tun_config has already refused an object that holds both "type" and "Type".
  std::string type_key;
  for (const auto& [key, value] : object.items()) {
    if (same_key(key, "type")) type_key = key;
  }
  if (type_key.empty()) return Refusal{member_path(path, "type"), "отсутствует"};
  // On a const object this operator needs a key that exists; `type_key` was copied from the object
  // itself, so it does.
  const Json& type = object[type_key];
  const std::string at = member_path(path, type_key);
  if (!type.is_string()) return Refusal{at, expected_kind(Kind::text)};
  for (std::size_t i = 0; i < types.size; ++i) {
    if (type.get_ref<const std::string&>() == types.data[i].type) {
      // The tables of the variants do not list "type", so it is skipped here under the very
      // spelling it was found by.
      return check_members(object, types.data[i].inner, path, type_key);
    }
  }
  return Refusal{at, "тип \"" + type.get<std::string>() + "\" не разрешён"};
}

std::optional<Refusal> check_value(const Json& value, const Field& field, const std::string& path) {
  // Blames the value as a whole. A wrong element of a list gets its own path instead, such as
  // "route.rules[0].process_name[0]".
  const auto wrong = Refusal{path, expected_kind(field.kind)};
  switch (field.kind) {
    case Kind::text:
      if (!value.is_string()) return wrong;
      return std::nullopt;
    case Kind::flag:
      if (!value.is_boolean()) return wrong;
      return std::nullopt;
    case Kind::integer:
      // Tests the kind of number, not its range: 10808 passes and 10808.5 is refused.
      if (!value.is_number_integer()) return wrong;
      return std::nullopt;
    case Kind::texts:
      if (!value.is_array()) return wrong;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) return Refusal{element_path(path, i), "ожидается текст"};
      }
      return std::nullopt;
    case Kind::object:
      if (!value.is_object()) return wrong;
      return check_members(value, field.inner, path);
    case Kind::objects:
      if (!value.is_array()) return wrong;
      for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = element_path(path, i);
        if (!value[i].is_object()) return Refusal{at, "ожидается объект"};
        // Inbounds, outbounds and DNS servers take the first way, where "type" selects the keys;
        // route rules take the second.
        auto refused = field.typed.size > 0 ? check_typed(value[i], field.typed, at)
                                            : check_members(value[i], field.inner, at);
        if (refused) return refused;
      }
      return std::nullopt;
  }
  // Reached only when `kind` holds no enumerator, and then the value is refused.
  return wrong;
}

// Finds the first key that an object holds twice, letter case aside: the parsed tree keeps only
// one of two equal keys, and the engine may read the other.
class RepeatedKey final : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> found;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    Frame& object = frames_.back();
    // The set belongs to one object, so siblings may share key names. With "level" and then
    // "Level", both are lowered to "level", the second insert fails, and `found` becomes
    // "log.Level". Returning false stops the parser, so the first repetition in the text is the
    // one reported.
    if (!object.keys.insert(brindlemar::ascii_lower(key)).second) {
      found = member_path(object.path, key);
      return false;
    }
    // Must be stored before the member's value starts, because next_path names that value by it.
    object.key = key;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool array = false;
    std::size_t index = 0;
    std::string path;
    std::string key;  // the member being read (objects)
    std::set<std::string> keys;
  };

  // The path of the value that starts now; counts it in its array.
  std::string next_path() {
    if (frames_.empty()) return "";
    Frame& parent = frames_.back();
    // The index grows after use: the first element of "outbounds" gets "outbounds[0]" and the next
    // one "outbounds[1]".
    if (parent.array) return element_path(parent.path, parent.index++);
    return member_path(parent.path, parent.key);
  }
  bool value() {
    // The path is not needed, but the call advances the index of an enclosing array. Without it
    // the object in ["x", {}] would be reported as element 0 instead of 1.
    next_path();
    return true;
  }
  bool open(bool array) {
    Frame frame;
    frame.array = array;
    // Has to come before the push, since next_path takes the last frame as the parent.
    frame.path = next_path();
    frames_.push_back(std::move(frame));
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  // The objects and arrays still open, outermost first; empty until the document's own value
  // starts.
  std::vector<Frame> frames_;
};

std::string refused_text(const Refusal& refusal) {
  return "TUN-конфигурация отклонена: ключ " + refusal.path + " — " + refusal.why +
         " (движок работает от root)";
}

}  // namespace

std::expected<void, std::string> check_tun_config(std::string_view config_json) {
  // A document of exactly 1048576 bytes still passes; one byte more is refused without being
  // parsed.
  if (config_json.size() > kTunConfigLimit) {
    return std::unexpected("TUN-конфигурация отклонена: " + std::to_string(config_json.size()) +
                           " байт, больше предела в " + std::to_string(kTunConfigLimit) +
                           " байт (движок работает от root)");
  }
  auto doc = brindlemar::parse_json_strict(config_json);
  if (!doc) return std::unexpected("TUN-конфигурация не является JSON: " + doc.error());
  if (!doc->is_object()) {
    return std::unexpected(
        std::string("TUN-конфигурация отклонена: документ не является объектом"));
  }
  // Runs only on text that has already parsed as an object. The result of sax_parse is not needed,
  // because `found` tells whether the handler stopped at a key.
  RepeatedKey repeated;
  Json::sax_parse(config_json, &repeated);
  if (repeated.found) return std::unexpected(refused_text({*repeated.found, "повторяется"}));
  if (auto refused = check_members(*doc, fields(kDocument), "")) {
    return std::unexpected(refused_text(*refused));
  }
  return {};
}

}  // namespace brindlemar_lib::tun
