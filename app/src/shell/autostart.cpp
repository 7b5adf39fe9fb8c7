#include "shell/autostart.h"

#include <system_error>

#include "brindlemar/text.h"
#include "sys/private_files.h"

namespace brindlemar_lib::shell {

namespace fs = std::filesystem;

fs::path autostart_entry_path(const fs::path& config_home, std::string_view package_name) {
  return config_home / "autostart" / (std::string(package_name) + ".desktop");
}

std::expected<fs::path, std::string> autostart_entry_path(const sys::EnvLookup& env,
                                                          std::string_view package_name) {
  auto config_home = sys::config_home(env);
  if (!config_home) {
    return std::unexpected("no autostart folder without a home: " + config_home.error());
  }
  return autostart_entry_path(*config_home, package_name);
}

namespace {

// One quoted argument of an Exec value: inside double quotes ", `, $ and \ take a backslash;
// "%" introduces a field code and is doubled.
std::string exec_argument(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::expected<std::string, std::string> desktop_exec_value(const fs::path& program) {
  const std::string path = program.string();
  if (path.empty()) return std::unexpected("the program path is empty");
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      return std::unexpected("the program path holds a control character");
    }
  }
  if (!brindlemar::is_valid_utf8(path)) return std::unexpected("the program path is not UTF-8");
  // GIO looks the program up by the Exec value's first word before it expands "%%", so a path
  // holding "%" cannot be that word: the shell runs it instead, handed over as its $0.
  std::string exec = exec_argument(path);
  if (path.find('%') != std::string::npos) {
    exec = "/bin/sh -c " + exec_argument("exec \"$0\"") + " " + exec;
  }
  // The value as a whole is a string, whose "\" is escaped again.
  std::string value;
  for (char c : exec) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::expected<std::string, std::string> autostart_entry_text(const AutostartConfig& config) {
  auto exec = desktop_exec_value(config.program);
  if (!exec) return std::unexpected(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         config.app_name +
         "\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

PluginHandler make_autostart_plugin(AutostartConfig config) {
  return [config = std::move(config)](PluginCall call) {
    const std::string& c = call.command;
    std::error_code ec;
    if (c == "is_enabled") {
      call.respond(Json(config.entry && fs::is_regular_file(*config.entry, ec)));
    } else if (c == "enable") {
      if (!config.entry) {
        call.respond(std::unexpected(config.entry.error()));
        return true;
      }
      const fs::path& entry = *config.entry;
      auto text = autostart_entry_text(config);
      if (!text) {
        call.respond(std::unexpected(text.error()));
        return true;
      }
      fs::create_directories(entry.parent_path(), ec);
      if (ec) {
        call.respond(
            std::unexpected("cannot create " + entry.parent_path().string() + ": " + ec.message()));
        return true;
      }
      if (auto written = sys::write_private_file(entry, *text); !written) {
        call.respond(
            std::unexpected("cannot write " + entry.string() + ": " + written.error().message()));
        return true;
      }
      call.respond(Json(nullptr));
    } else if (c == "disable") {
      // Without an autostart folder there is no entry to remove.
      if (config.entry && !fs::remove(*config.entry, ec) && ec) {
        call.respond(
            std::unexpected("cannot remove " + config.entry->string() + ": " + ec.message()));
        return true;
      }
      call.respond(Json(nullptr));
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace brindlemar_lib::shell
