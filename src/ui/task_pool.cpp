/*
 * Workers share one queue under one lock: post adds a job and wakes one worker, while stop sets
 * the flag, empties the queue and wakes them all so the destructor can join.
 */
#include "ui/task_pool.h"

namespace qor {

TaskPool::TaskPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  stop();
  for (std::thread& t : threads_) t.join();
}

void TaskPool::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  // Destroyed outside the lock: each dropped task breaks its promise.
}

void TaskPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      ready_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so other workers can take jobs and this one may post more.
    job();
  }
}

}  // namespace qor
