// Shows the window when the page has not within 4 seconds: a page that never loads still
// leaves the user a window to close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ui/setup_window.h"

namespace qor {

inline constexpr std::chrono::seconds kShowWatchdogDelay{4};

class ShowWatchdog {
 public:
  explicit ShowWatchdog(SetupWindow& window);
  // Ends the wait early and joins the thread.
  ~ShowWatchdog();
  ShowWatchdog(const ShowWatchdog&) = delete;
  ShowWatchdog& operator=(const ShowWatchdog&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qor
