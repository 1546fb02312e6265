// Progress reports of long operations: (step, done, total). The silent run drops them; the
// window turns them into "setup://progress" events.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qor {

// Steps: "download", "program", "base", "model" count bytes; "close", "finish", "launch" and
// "remove" count items or phases.
using ProgressReceiver = std::function<void(std::string_view step, uint64_t done, uint64_t total)>;

inline void drop_progress(std::string_view, uint64_t, uint64_t) {}

}  // namespace qor
