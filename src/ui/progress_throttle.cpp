#include "ui/progress_throttle.h"

#include "ui/bridge_answer.h"

namespace qor {

ProgressThrottle::ProgressThrottle() : ProgressThrottle([] { return std::chrono::steady_clock::now(); }) {}

ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)) {}

bool ProgressThrottle::should_send(std::string_view step, uint64_t done, uint64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto now = clock_();
  const bool same_step = last_step_ && *last_step_ == step;
  if (same_step && done < total && now - last_sent_ < kProgressInterval) return false;
  last_step_ = std::string(step);
  last_sent_ = now;
  return true;
}

std::string progress_event_data(std::string_view step, uint64_t done, uint64_t total) {
  JsonValue data = JsonValue::object();
  data["step"] = std::string(step);
  data["done"] = done;
  data["total"] = total;
  return compact_json(data);
}

}  // namespace qor
