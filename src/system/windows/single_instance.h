// One setup of the product at a time for the signed-in user: the named mutex
// "Local\" + the setup identifier.
#pragma once

#include <chrono>

namespace qor {

// How long a silent run waits for a setup that is already open.
inline constexpr std::chrono::milliseconds kSilentLockWait{120000};

// Takes the lock, waiting at most `wait` (zero: do not wait). Once taken it is held until the
// process ends; a setup that ended without releasing it leaves it abandoned, which counts as
// taken. A time-out or any failure counts as another setup being open.
bool take_single_instance_lock(std::chrono::milliseconds wait);

}  // namespace qor
