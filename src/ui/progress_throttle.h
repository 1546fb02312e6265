// Which progress reports become "setup://progress" events: at most about 30 per second of one
// step, and always the first and the last report of each step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

inline constexpr std::chrono::milliseconds kProgressInterval{33};

class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  ProgressThrottle();
  explicit ProgressThrottle(Clock clock);

  // True when the report is to be sent; the decision and its record happen under one lock, so
  // reports from several threads are judged in the order they take it.
  bool should_send(std::string_view step, uint64_t done, uint64_t total);

 private:
  Clock clock_;
  std::mutex lock_;
  std::optional<std::string> last_step_;
  std::chrono::steady_clock::time_point last_sent_{};
};

// The event's data: {"step":"...","done":n,"total":n}.
std::string progress_event_data(std::string_view step, uint64_t done, uint64_t total);

}  // namespace qor
