/*
 * Declares a byte array of unstated size, hence the separate length.
 */
#pragma once

#include <cstddef>

namespace brindlemar_lib::shell {

extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;

}  // namespace brindlemar_lib::shell
