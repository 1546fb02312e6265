/*
 * Hands written files to worker threads through a bounded queue. Workers, a waiting writer and
 * finish() share one condition variable, so each change has to wake them all with notify_all. The
 * first flush error is kept for good: hand_over() then refuses further files, while those already
 * queued are still flushed.
 */
#include "payload/flush_queue.h"

#include <algorithm>

namespace qor {

// A limit of 0 becomes 1, since no queue is shorter than 0 and hand_over() would wait for room
// that never comes.
FlushQueue::FlushQueue(size_t max_pending, Flush flush, size_t workers)
    : max_pending_(max_pending == 0 ? 1 : max_pending), flush_(std::move(flush)) {
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) workers_.emplace_back([this] { run(); });
}

FlushQueue::~FlushQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

Status FlushQueue::hand_over(File file) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < max_pending_ || first_error_; });
  if (first_error_) return *first_error_;
  queue_.push_back(std::move(file));
  lock.unlock();
  changed_.notify_all();
  return success();
}

Status FlushQueue::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
  if (first_error_) return *first_error_;
  return success();
}

void FlushQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, nothing left
    File file = std::move(queue_.front());
    queue_.pop_front();
    // Counted under the same lock as the pop, so finish() cannot see an empty queue while this
    // file is still unflushed.
    ++busy_;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    Status flushed = flush_(file);
    file.close();
    lock.lock();
    --busy_;
    if (!flushed && !first_error_) first_error_ = std::move(flushed).error();
    changed_.notify_all();
  }
}

}  // namespace qor
