#pragma once

// The JSON type's name without the library's full header, for interfaces that only pass it on.
#include <nlohmann/json_fwd.hpp>

namespace brindlemar {

using Json = nlohmann::json;

}  // namespace brindlemar
