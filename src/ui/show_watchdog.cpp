/*
 * Waits on its own thread for the delay, then posts show and focus if the window is still hidden;
 * the window must outlive this object.
 */
#include "ui/show_watchdog.h"

#include "common/log.h"

namespace qor {

ShowWatchdog::ShowWatchdog(SetupWindow& window) {
  thread_ = std::thread([this, &window] {
    std::unique_lock<std::mutex> hold(lock_);
    // True only once stop_ is set, so a spurious wake keeps waiting.
    if (stopped_.wait_for(hold, kShowWatchdogDelay, [&] { return stop_; })) return;
    if (window.visible()) return;
    write_log("the page did not show the window, showing it");
    window.apply(WindowOp::Show);
    window.apply(WindowOp::Focus);
  });
}

ShowWatchdog::~ShowWatchdog() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
}

}  // namespace qor
