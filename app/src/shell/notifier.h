#pragma once

#include <string>

#include "registry/app_env.h"

namespace brindlemar_lib::shell {

// System notifications through libnotify; a refused notification is dropped.
Notifier make_notifier(const std::string& app_name);

}  // namespace brindlemar_lib::shell
