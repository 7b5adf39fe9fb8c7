#pragma once

#include <expected>
#include <string>

#include "shell/tray_options.h"

namespace brindlemar_lib::shell {

// The GTK back end of Shell::build_tray: the menu and an Ayatana AppIndicator, exported as a
// StatusNotifierItem with a dbusmenu. The tray lives until the process ends. Main thread only.
std::expected<void, std::string> build_indicator_tray(const TrayOptions& options);

}  // namespace brindlemar_lib::shell
