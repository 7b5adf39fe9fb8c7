/*
 * Joins the strerror text of an error number with the number.
 */
#include "sys/os_error.h"

#include <cstring>

namespace brindlemar_lib::sys {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace brindlemar_lib::sys
