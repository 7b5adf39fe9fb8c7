#include "tun/config_check.h"

#include <array>
#include <optional>

#include "brindlemar/json.h"

namespace brindlemar_lib::tun {

namespace {

using brindlemar::Json;

// Keys that name a file the engine reads or writes, or a listener, wherever they stand.
constexpr std::array<std::string_view, 16> kRefusedKeys = {
    "output",          "path",           "cache_file",          "certificate_path",
    "key_path",        "config_path",    "private_key_path",    "client_certificate_path",
    "client_key_path", "data_directory", "state_directory",     "working_directory",
    "clash_api",       "v2ray_api",      "external_controller", "listen",
};

// Top-level sections that only serve files or listeners.
constexpr std::array<std::string_view, 2> kRefusedSections = {"experimental", "services"};

std::optional<std::string> refused_in(const Json& value, const std::string& where) {
  if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) {
      const std::string path = where.empty() ? key : where + "." + key;
      for (std::string_view refused : kRefusedKeys) {
        if (key == refused) return path;
      }
      if (auto found = refused_in(inner, path)) return found;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto found = refused_in(value[i], where + "[" + std::to_string(i) + "]")) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> refused_key(const Json& doc) {
  if (!doc.is_object()) return std::string("(документ не является объектом)");
  for (std::string_view section : kRefusedSections) {
    if (auto it = doc.find(section); it != doc.end()) {
      // Name the inner key where there is one: that is what the user has to remove.
      if (it->is_object() && !it->empty()) return std::string(section) + "." + it->begin().key();
      return std::string(section);
    }
  }
  if (auto inbounds = doc.find("inbounds"); inbounds != doc.end() && inbounds->is_array()) {
    for (std::size_t i = 0; i < inbounds->size(); ++i) {
      const Json& inbound = (*inbounds)[i];
      const auto type = inbound.is_object() ? inbound.find("type") : inbound.end();
      if (!inbound.is_object() || type == inbound.end() || *type != "tun") {
        return "inbounds[" + std::to_string(i) + "].type";
      }
    }
  }
  return refused_in(doc, "");
}

}  // namespace

std::expected<void, std::string> check_tun_config(std::string_view config_json) {
  auto doc = brindlemar::parse_json_strict(config_json);
  if (!doc) return std::unexpected("TUN-конфигурация не является JSON: " + doc.error());
  if (auto key = refused_key(*doc)) {
    return std::unexpected("TUN-конфигурация отклонена: ключ " + *key +
                           " открывает файл или порт, а движок работает от root");
  }
  return {};
}

}  // namespace brindlemar_lib::tun
