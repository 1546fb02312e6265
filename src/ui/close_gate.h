// What a close of the window may interrupt. While an install only downloads its installer,
// nothing of the installed copy has changed: a close stops the download and the window goes.
// Once the transaction has begun, a close is refused until it ends. The decision and the
// install's step change under one lock, so that a close never lands between the end of the
// download and the start of the transaction.
#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>

namespace qor {

enum class CloseAnswer {
  Close,                 // nothing runs
  CloseAndStopDownload,  // an install was downloading: its transfer is stopped
  StayOpen,              // an install or uninstall is in its transaction
};

class CloseGate {
 public:
  // The window is asked to close. Sets `closing` unless the answer is StayOpen; `busy` tells
  // whether an install or uninstall runs.
  CloseAnswer ask(std::atomic<bool>& closing, const std::atomic<bool>& busy);
  // The running install begins its download; false when the window is closing already.
  bool enter_download(const std::atomic<bool>& closing);
  // The download is over; false when a close stopped it (the install must not go on).
  bool leave_download(const std::atomic<bool>& closing);
  // Requested when a close stops the download.
  std::stop_token download_stop() const { return stop_.get_token(); }
  bool download_stopped() const { return stop_.stop_requested(); }

 private:
  std::mutex lock_;
  bool downloading_ = false;
  std::stop_source stop_;
};

}  // namespace qor
