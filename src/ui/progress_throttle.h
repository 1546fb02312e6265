// Which progress reports become "setup://progress" events: at most about 30 per second of one
// step, and always the first and the last report of each step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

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

// Sends reports through the throttle, and sends a report it held back once the interval has
// passed even when no later report comes: a download that pauses after a burst must not leave
// the page on the burst's first figure. Every send happens under one lock, so the page never
// sees a figure older than one it already has.
class ProgressSender {
 public:
  using Send = std::function<void(std::string_view step, uint64_t done, uint64_t total)>;
  explicit ProgressSender(Send send);
  ~ProgressSender();  // stops the thread that sends held reports
  ProgressSender(const ProgressSender&) = delete;
  ProgressSender& operator=(const ProgressSender&) = delete;

  void report(std::string_view step, uint64_t done, uint64_t total);

 private:
  struct Report {
    std::string step;
    uint64_t done = 0;
    uint64_t total = 0;
  };
  void send_held(std::stop_token stop);

  Send send_;
  ProgressThrottle throttle_;
  std::mutex lock_;
  std::condition_variable_any held_changed_;
  std::optional<Report> held_;
  std::jthread thread_;  // last: it starts once everything it uses exists
};

// The event's data: {"step":"...","done":n,"total":n}.
std::string progress_event_data(std::string_view step, uint64_t done, uint64_t total);

}  // namespace qor
