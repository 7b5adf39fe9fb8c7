#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The Linux desktop's system proxy through GIO's GSettings (org.gnome.system.proxy), which GNOME,
// Cinnamon, Budgie and most GTK desktops read. One mode covers all kinds, so "turning off" a proxy
// means: mode none when every configured proxy is ours, else clearing only our hosts.
namespace brindlemar_lib::proxy::gsettings {

inline constexpr std::string_view kSchema = "org.gnome.system.proxy";
inline constexpr std::string_view kNoProxySettings =
    "This desktop has no system proxy settings; use TUN mode or set applications to "
    "127.0.0.1:10808";

// Where the settings live: the process's default back end (dconf on a desktop), or one a test
// makes. Opaque so that no GIO header leaks out of this module.
class Backend {
 public:
  static std::shared_ptr<Backend> system_default();
  static std::shared_ptr<Backend> keyfile(const std::filesystem::path& file);
  // A keyfile whose administrator folder holds "defaults" and "locks" (one key path a line, as
  // "/system/proxy/http/port"), as the keyfile back end of a locked-down desktop.
  static std::shared_ptr<Backend> keyfile(const std::filesystem::path& file,
                                          const std::filesystem::path& defaults_dir);
  static std::shared_ptr<Backend> memory();

  struct Impl;
  explicit Backend(std::unique_ptr<Impl> impl);
  ~Backend();
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether the settings are kept anywhere: the schema is installed and the back end is not GIO's
// in-memory fallback (which it picks, without a warning, when dconf is missing).
bool keeps_settings(const Backend& backend);

// Manual mode with SOCKS at 127.0.0.1:`socks_port` and HTTP and HTTPS at 127.0.0.1:`http_port`,
// written as one change. Fails with kNoProxySettings when the desktop keeps none.
std::expected<void, std::string> set(const Backend& backend, std::string_view socks_port,
                                     std::string_view http_port);

// Turns off what points at 127.0.0.1 and these ports; every other proxy is left as it is.
void turn_off_ours(const Backend& backend, std::string_view socks_port, std::string_view http_port);

}  // namespace brindlemar_lib::proxy::gsettings
