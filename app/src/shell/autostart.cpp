#include "shell/autostart.h"

#include <system_error>

#include "sys/private_files.h"

namespace brindlemar_lib::shell {

namespace fs = std::filesystem;

fs::path autostart_entry_path(const fs::path& config_home, std::string_view package_name) {
  return config_home / "autostart" / (std::string(package_name) + ".desktop");
}

std::expected<std::string, std::string> desktop_exec_value(const fs::path& program) {
  const std::string path = program.string();
  if (path.empty()) return std::unexpected("the program path is empty");
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) {
      return std::unexpected("the program path holds a control character");
    }
  }
  // Inside double quotes the Exec syntax escapes ", `, $ and \ with a backslash; "%" introduces a
  // field code and is doubled. The value as a whole is then a string whose "\" is escaped again.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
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
      call.respond(Json(fs::is_regular_file(config.entry, ec)));
    } else if (c == "enable") {
      auto text = autostart_entry_text(config);
      if (!text) {
        call.respond(std::unexpected(text.error()));
        return true;
      }
      fs::create_directories(config.entry.parent_path(), ec);
      if (ec) {
        call.respond(std::unexpected("cannot create " + config.entry.parent_path().string() + ": " +
                                     ec.message()));
        return true;
      }
      if (auto written = sys::write_private_file(config.entry, *text); !written) {
        call.respond(std::unexpected("cannot write " + config.entry.string() + ": " +
                                     written.error().message()));
        return true;
      }
      call.respond(Json(nullptr));
    } else if (c == "disable") {
      if (!fs::remove(config.entry, ec) && ec) {
        call.respond(
            std::unexpected("cannot remove " + config.entry.string() + ": " + ec.message()));
        return true;
      }
      call.respond(Json(nullptr));
    } else {
      return false;
    }
    return true;
  };
}

fs::path current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace brindlemar_lib::shell
