// The window's newer-setup check: the check runs on a thread named "setup-check", and the
// caller waits for its one answer for a bounded time. A late answer is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "fetch/newer_setup.h"

namespace qor {

inline constexpr std::chrono::seconds kNewerSetupWait{30};

using NewerSetupCheck = std::function<std::optional<NewerSetup>()>;

// The check's answer, or none when it found nothing, timed out (logged as "optional installer
// update skipped: timed out waiting on channel"), ended without an answer ("... channel is
// empty and sending half is closed") or when `stop` was set meanwhile (the window is closing).
std::optional<NewerSetup> await_newer_setup(NewerSetupCheck check, std::chrono::milliseconds wait,
                                            const std::atomic<bool>& stop);

}  // namespace qor
