// The retry rule for renames and deletions that another program briefly blocks
// (an antivirus scanning a new file, Explorer holding a folder open).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "common/error.h"

namespace qor {

inline constexpr int kRetryAttempts = 31;  // the first try and 30 more
inline constexpr std::chrono::milliseconds kRetryPause{150};

// True for the Win32 errors that a retry may clear: access denied, sharing and lock violations.
inline bool is_transient(const Error& e) {
#ifdef _WIN32
  return e.os_code == 5 || e.os_code == 32 || e.os_code == 33;
#else
  (void)e;
  return false;
#endif
}

// Runs op until it succeeds, fails with an error that is not transient, or has run
// kRetryAttempts times. The pause is a parameter so that tests need not sleep.
inline Status with_retry(
    const std::function<Status()>& op, const std::function<void(std::chrono::milliseconds)>& pause =
                                           [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {
  for (int attempt = 1;; ++attempt) {
    Status s = op();
    if (s.ok() || !is_transient(s.error()) || attempt == kRetryAttempts) return s;
    pause(kRetryPause);
  }
}

}  // namespace qor
