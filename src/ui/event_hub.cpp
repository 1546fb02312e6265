/*
 * Fans text frames out from one hub to many independent queues. publish copies a frame into each
 * registered stream under the hub's lock, and a reader thread takes the whole queue at once
 * through next. Locks are taken hub first, then stream; next takes just the stream's own, so a
 * waiting reader never blocks the hub.
 */
#include "ui/event_hub.h"

#include <algorithm>

namespace qor {

std::optional<std::vector<std::string>> EventStream::next(std::chrono::milliseconds idle) {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate is tested before sleeping, so frames queued earlier return at once and spurious
  // wake-ups are ignored.
  ready_.wait_for(hold, idle, [&] { return closed_ || !frames_.empty(); });
  // Closing wins over waiting frames: whatever is still queued is not delivered.
  if (closed_) return std::nullopt;
  std::vector<std::string> out(std::make_move_iterator(frames_.begin()), std::make_move_iterator(frames_.end()));
  frames_.clear();
  return out;
}

std::shared_ptr<EventStream> EventHub::subscribe() {
  auto stream = std::make_shared<EventStream>();
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) {
    stream->closed_ = true;
  } else {
    streams_.push_back(stream);
  }
  return stream;
}

void EventHub::unsubscribe(const std::shared_ptr<EventStream>& stream) {
  std::lock_guard<std::mutex> hold(lock_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void EventHub::publish(const std::string& frame) {
  // The hub's lock is held across every stream, so two publishers cannot interleave.
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    EventStream& stream = **it;
    {
      std::lock_guard<std::mutex> stream_hold(stream.lock_);
      if (stream.frames_.size() >= kMaxWaitingFrames) {
        stream.closed_ = true;
        stream.frames_.clear();
      } else {
        stream.frames_.push_back(frame);
      }
    }
    stream.ready_.notify_one();
    // Reading closed_ without the stream's lock works because its writers hold the hub's lock, as
    // this loop does.
    it = stream.closed_ ? streams_.erase(it) : it + 1;
  }
}

void EventHub::close() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  for (const auto& stream : streams_) {
    {
      std::lock_guard<std::mutex> stream_hold(stream->lock_);
      stream->closed_ = true;
    }
    stream->ready_.notify_all();
  }
  streams_.clear();
}

size_t EventHub::stream_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return streams_.size();
}

}  // namespace qor
