// The window's newer-setup check: the check runs on a thread named "setup-check", and the
// caller waits for its one answer for a bounded time. A late answer is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "fetch/newer_setup.h"

namespace qor {

inline constexpr std::chrono::seconds kNewerSetupWait{30};

using NewerSetupCheck = std::function<std::optional<NewerSetup>()>;

// The check's one answer, handed from its thread to the waiter.
struct NewerSetupChannel {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;    // the check ended
  bool answered = false;  // ... with an answer (none when it threw)
  std::optional<NewerSetup> answer;

  void close(std::optional<NewerSetup> found, bool with_answer);
};

// Waits for the channel to close, at most `wait` and only while `stop` is unset; logs as
// await_newer_setup does.
std::optional<NewerSetup> await_answer(NewerSetupChannel& channel, std::chrono::milliseconds wait,
                                       const std::atomic<bool>& stop);

// The check's answer, or none when it found nothing, timed out (logged as "optional installer
// update skipped: timed out waiting on channel"), ended without an answer ("... channel is
// empty and sending half is closed") or when `stop` was set meanwhile (the window is closing).
std::optional<NewerSetup> await_newer_setup(NewerSetupCheck check, std::chrono::milliseconds wait,
                                            const std::atomic<bool>& stop);

}  // namespace qor
