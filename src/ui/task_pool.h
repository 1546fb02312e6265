// A few worker threads for the page's commands, so that no command ever runs on the window's
// thread and a slow one does not hold up the connection that reads the next request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace qor {

class TaskPool {
 public:
  explicit TaskPool(size_t threads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Stops taking tasks, drops the queued ones (their futures report a broken promise) and
  // waits for the running ones.
  ~TaskPool();

  // Runs fn on a worker; an exception it throws reaches the future. After stop() the task is
  // dropped at once.
  template <class Fn>
  std::future<std::invoke_result_t<Fn>> submit(Fn fn) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Fn>()>>(std::move(fn));
    std::future<std::invoke_result_t<Fn>> future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

  void stop();

 private:
  void post(std::function<void()> job);
  void work();

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qor
