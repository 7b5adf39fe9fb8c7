/*
 * Sends each request to set, clear or sweep the system proxy to the macOS functions or to one of
 * two Linux stores, KDE's config tools or GSettings. On Linux a successful set records its store
 * and ports in the shared ProxyMemory, and a later clear turns off exactly those entries, or
 * sweeps the default ports when there are none. Turning off first compares the stored values with
 * what a set for the same ports writes, so a proxy pointing elsewhere stays.
 */
#include "proxy/desktop_proxy.h"

#include <unistd.h>

#include <array>

#include "proxy/gsettings_proxy.h"
#include "proxy/system_proxy.h"

namespace brindlemar_lib::proxy {

namespace {

// Names under which the Linux stores sit in the proxy memory, beside macOS's services.
constexpr std::string_view kGsettingsTarget = "gsettings";
constexpr std::string_view kKdeTarget = "kde";

// Made once, on first use: the thread-default GLib context of that first caller is the one the
// later reads and writes run on.
const gsettings::Backend& gsettings_backend() {
  static const auto backend = gsettings::Backend::system_default();
  return *backend;
}

void turn_off_linux(const AppEnv& env, std::string_view target, std::string_view socks_port,
                    std::string_view http_port) {
  // Any target name other than "kde" goes to GSettings.
  if (target == kKdeTarget) {
    kde::turn_off_ours(env, socks_port, http_port);
  } else {
    gsettings::turn_off_ours(gsettings_backend(), socks_port, http_port);
  }
}

// Covers only the store chosen for the current session, with 10808 as the SOCKS port and 10809 as
// the HTTP port.
void sweep_linux(const AppEnv& env) {
  turn_off_linux(env, linux_store(env) == LinuxStore::kde ? kKdeTarget : kGsettingsTarget, "10808",
                 "10809");
}

// The memory the commands and the exit path share, kept in the program's managed state.
ProxyMemory* memory_of(const AppEnv& env) {
  // Null when the environment carries no managed state, so callers must check before use.
  return env.states ? &env.states->manage<ProxyMemory>() : nullptr;
}

bool executable(const std::filesystem::path& p) {
  return access(p.c_str(), X_OK) == 0;
}

struct KdeTools {
  std::filesystem::path write, read;
};

std::optional<KdeTools> kde_tools(const AppEnv& env) {
  // Version 6 is tried before 5, and writer and reader must both be executable: kwriteconfig6
  // without kreadconfig6 falls through to the version 5 pair.
  for (const auto& [w, r] :
       {std::pair{kKwriteconfig, kKreadconfig}, {kKwriteconfig5, kKreadconfig5}}) {
    KdeTools tools{env.tools.resolve(w), env.tools.resolve(r)};
    if (executable(tools.write) && executable(tools.read)) return tools;
  }
  return std::nullopt;
}

}  // namespace

LinuxStore linux_store(const AppEnv& env) {
  const auto desktop = env.environment ? env.environment("XDG_CURRENT_DESKTOP") : std::nullopt;
  if (!desktop) return LinuxStore::gsettings;
  // A colon-separated list, for instance "KDE" or "ubuntu:KDE".
  std::string_view rest = *desktop;
  bool kde_session = false;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    // Whole entries are compared, so "ubuntu:KDE" matches on its second entry; without a colon,
    // substr takes all that is left.
    kde_session = kde_session || rest.substr(0, colon) == "KDE";
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // A KDE session with no complete tool pair uses GSettings.
  return kde_session && kde_tools(env) ? LinuxStore::kde : LinuxStore::gsettings;
}

std::expected<void, std::string> set_system_proxy(const AppEnv& env, std::string_view socks_port,
                                                  std::string_view http_port) {
  ProxyMemory* memory = memory_of(env);
  if (env.platform == sys::Platform::macos) {
    // Stands in when there is no managed state; what is remembered here ends with this call.
    ProxyMemory unshared;
    return platform::set(env.tools, socks_port, http_port, memory ? *memory : unshared);
  }
  const bool kde_store = linux_store(env) == LinuxStore::kde;
  auto result = kde_store ? kde::set(env, socks_port, http_port)
                          : gsettings::set(gsettings_backend(), socks_port, http_port);
  // Remembered only when it took effect: the Linux stores change all keys at once or none.
  if (result && memory) {
    memory->remember(std::string(kde_store ? kKdeTarget : kGsettingsTarget), socks_port, http_port);
  }
  return result;
}

void clear_system_proxy(const AppEnv& env) {
  ProxyMemory* memory = memory_of(env);
  if (env.platform == sys::Platform::macos) {
    ProxyMemory unshared;
    return platform::cleanup(env.tools, memory ? *memory : unshared);
  }
  // Taken out first and turned off with no lock held: from a worker, the GSettings store waits for
  // the main loop, where the exit steps may be clearing at the same moment.
  const auto targets = memory ? memory->take() : std::vector<RememberedService>{};
  for (const auto& t : targets) turn_off_linux(env, t.service, t.socks_port, t.http_port);
  // Also the path taken when there is no memory at all.
  if (targets.empty()) sweep_linux(env);
}

void clear_stale_system_proxies(const AppEnv& env) {
  if (env.platform == sys::Platform::macos) return clear_stale_proxies(env.tools);
  sweep_linux(env);
}

namespace kde {

namespace {

constexpr std::array<std::string_view, 3> kKeys{"socksProxy", "httpProxy", "httpsProxy"};

std::string our_value(std::string_view key, std::string_view socks_port,
                      std::string_view http_port) {
  // KDE writes a proxy as "scheme://host port".
  if (key == "socksProxy") return "socks://127.0.0.1 " + std::string(socks_port);
  return "http://127.0.0.1 " + std::string(http_port);
}

std::vector<std::string> group_args(std::string_view key) {
  return {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", std::string(key)};
}

bool write_key(const KdeTools& tools, std::string_view key, const std::string& value) {
  auto args = group_args(key);
  args.push_back(value);
  auto out = sys::run_tool(tools.write, args);
  return out && out->success();
}

std::string read_key(const KdeTools& tools, std::string_view key) {
  auto out = sys::run_tool(tools.read, group_args(key));
  // A failed read gives an empty string too; for ProxyType that is not "1", so turn_off_ours then
  // changes nothing.
  if (!out || !out->success()) return "";
  std::string value = out->out;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

void announce(const AppEnv& env) {
  (void)sys::run_tool(env.tools.resolve(kDbusSend),
                      {"--type=signal", "/KIO/Scheduler",
                       "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"});
}

}  // namespace

std::expected<void, std::string> set(const AppEnv& env, std::string_view socks_port,
                                     std::string_view http_port) {
  const auto tools = kde_tools(env);
  if (!tools) return std::unexpected(std::string(gsettings::kNoProxySettings));
  for (auto key : kKeys) {
    if (!write_key(*tools, key, our_value(key, socks_port, http_port))) {
      return std::unexpected("kwriteconfig " + std::string(key) + " failed");
    }
  }
  // Written last, so manual mode is switched on only once all three addresses are in place; a
  // failed key returns before this.
  if (!write_key(*tools, "ProxyType", "1"))
    return std::unexpected(std::string("kwriteconfig ProxyType failed"));
  announce(env);
  return {};
}

void turn_off_ours(const AppEnv& env, std::string_view socks_port, std::string_view http_port) {
  const auto tools = kde_tools(env);
  if (!tools || read_key(*tools, "ProxyType") != "1") return;
  std::vector<std::string_view> ours;
  // We don't set ftpProxy, so any value in it belongs to someone else.
  bool others = !read_key(*tools, "ftpProxy").empty();
  for (auto key : kKeys) {
    const std::string value = read_key(*tools, key);
    if (value == our_value(key, socks_port, http_port)) {
      ours.push_back(key);
    } else {
      others = others || !value.empty();
    }
  }
  if (ours.empty()) return;
  // With only our values present, ProxyType goes to 0 and the addresses stay stored. If, say,
  // socksProxy is ours but httpProxy points elsewhere, just socksProxy is emptied and manual mode
  // stays on for the other one.
  if (!others) {
    write_key(*tools, "ProxyType", "0");
  } else {
    for (auto key : ours) write_key(*tools, key, "");
  }
  announce(env);
}

}  // namespace kde

}  // namespace brindlemar_lib::proxy
