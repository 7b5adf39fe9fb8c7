/*
 * Decides whether a driver may control the view, leaving argv untouched unless both conditions
 * hold.
 */
#include "shell/automation.h"

#include <cstring>

namespace brindlemar_lib::shell {

bool take_automation_request(int& argc, char** argv, const std::optional<std::string>& variable) {
  bool flagged = false;
  for (int i = 1; i < argc; ++i) flagged = flagged || std::strcmp(argv[i], kAutomationFlag) == 0;
  if (!flagged || variable != "1") return false;
  // The program name stays: {app, --automation, x} becomes {app, x, null} with argc 2.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kAutomationFlag) != 0) argv[kept++] = argv[i];
  }
  for (int i = kept; i < argc; ++i) argv[i] = nullptr;
  argc = kept;
  return true;
}

}  // namespace brindlemar_lib::shell
