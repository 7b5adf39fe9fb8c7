#pragma once

#include <optional>
#include <string>

namespace brindlemar_lib::shell {

// The flag WebKitWebDriver starts its browser with, and the variable a test run sets beside it.
inline constexpr const char* kAutomationFlag = "--automation";
inline constexpr const char* kAutomationVariable = "BRINDLEMAR_AUTOMATION";

// True only when the command line holds kAutomationFlag and `variable` (the value of
// kAutomationVariable) is "1": a driver can then take over the web view, so a plain start, or one
// that only passes the flag, never allows it. When true, every copy of the flag is removed from
// argv (GApplication refuses options it does not know) and argc shrinks to match.
bool take_automation_request(int& argc, char** argv, const std::optional<std::string>& variable);

}  // namespace brindlemar_lib::shell
