// The event streams of the page: every event goes to every open stream, in the order sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qor {

// A stream that does not read falls behind; beyond this many waiting frames it is dropped.
inline constexpr size_t kMaxWaitingFrames = 4096;

class EventStream {
 public:
  // The frames sent since the last call, waiting at most `idle` for the first; empty after an
  // idle wait; none once the stream is closed (the hub closed, or it fell too far behind).
  std::optional<std::vector<std::string>> next(std::chrono::milliseconds idle);

 private:
  friend class EventHub;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::string> frames_;
  bool closed_ = false;
};

class EventHub {
 public:
  std::shared_ptr<EventStream> subscribe();
  void unsubscribe(const std::shared_ptr<EventStream>& stream);
  // Queues the frame for every open stream; frames sent from several threads keep one order.
  void publish(const std::string& frame);
  // Closes every stream; later subscriptions are closed at once.
  void close();
  size_t stream_count();

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  bool closed_ = false;
};

}  // namespace qor
