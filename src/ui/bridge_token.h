// The per-run secret that every URL of the page's bridge starts with.
#pragma once

#include <string>

#include "common/error.h"

namespace qor {

inline constexpr size_t kTokenBytes = 32;

// 32 bytes from the system's CSPRNG as 64 lower-case hexadecimal digits. Never logged.
Result<std::string> new_bridge_token();

}  // namespace qor
