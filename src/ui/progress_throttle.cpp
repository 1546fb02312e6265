/*
 * Reports arrive through report on the caller's thread. One that the throttle refuses waits in
 * held_, a single slot that a newer refused report overwrites, until the sender's own thread
 * offers it to the same throttle again. Both paths call send_ with the sender's lock_ held, so the
 * callback must not call report on that sender.
 */
#include "ui/progress_throttle.h"

#include "ui/bridge_answer.h"

namespace qor {

ProgressThrottle::ProgressThrottle() : ProgressThrottle([] { return std::chrono::steady_clock::now(); }) {}

ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)) {}

bool ProgressThrottle::should_send(std::string_view step, uint64_t done, uint64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto now = clock_();
  const bool same_step = last_step_ && *last_step_ == step;
  // A refused report leaves last_sent_ alone, so the interval runs from the last one sent. With
  // total 0, done < total is false and the report passes.
  if (same_step && done < total && now - last_sent_ < kProgressInterval) return false;
  last_step_ = std::string(step);
  last_sent_ = now;
  return true;
}

ProgressSender::ProgressSender(Send send)
    : send_(std::move(send)), thread_([this](std::stop_token stop) { send_held(std::move(stop)); }) {}

ProgressSender::~ProgressSender() {
  // Stopping cuts both waits in send_held short, so a report still held may be dropped.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void ProgressSender::report(std::string_view step, uint64_t done, uint64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  if (throttle_.should_send(step, done, total)) {
    held_.reset();  // this one is newer
    send_(step, done, total);
    return;
  }
  held_ = Report{std::string(step), done, total};
  held_changed_.notify_one();
}

void ProgressSender::send_held(std::stop_token stop) {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop.stop_requested()) {
    if (!held_changed_.wait(hold, stop, [this] { return held_.has_value(); })) break;
    // Let the interval pass; a newer report may be sent meanwhile and take the held one's place.
    held_changed_.wait_for(hold, stop, kProgressInterval, [] { return false; });
    // The wait released the lock, so report may have emptied held_; a refused report stays held
    // for another round.
    if (held_ && throttle_.should_send(held_->step, held_->done, held_->total)) {
      send_(held_->step, held_->done, held_->total);
      held_.reset();
    }
  }
}

std::string progress_event_data(std::string_view step, uint64_t done, uint64_t total) {
  JsonValue data = JsonValue::object();
  data["step"] = std::string(step);
  data["done"] = done;
  data["total"] = total;
  return compact_json(data);
}

}  // namespace qor
