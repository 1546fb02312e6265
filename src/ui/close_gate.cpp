#include "ui/close_gate.h"

namespace qor {

CloseAnswer CloseGate::ask(std::atomic<bool>& closing, const std::atomic<bool>& busy) {
  std::lock_guard hold(lock_);
  // `closing` first, then `busy`: an install that starts meanwhile sees `closing` and stops.
  closing = true;
  if (!busy) return CloseAnswer::Close;
  if (downloading_) {
    stop_.request_stop();
    return CloseAnswer::CloseAndStopDownload;
  }
  closing = false;
  return CloseAnswer::StayOpen;
}

bool CloseGate::enter_download(const std::atomic<bool>& closing) {
  std::lock_guard hold(lock_);
  if (closing) return false;
  downloading_ = true;
  return true;
}

bool CloseGate::leave_download(const std::atomic<bool>& closing) {
  std::lock_guard hold(lock_);
  downloading_ = false;
  return !closing && !stop_.stop_requested();
}

}  // namespace qor
