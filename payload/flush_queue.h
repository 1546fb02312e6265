// Flushes finished files on threads of their own while the next file is being written: the
// flush of each file still happens, but no longer holds up decompression. Several flushes run
// at once, so that the file system can commit them together instead of one after the other.
// Every file handed over is flushed and closed before finish() returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/file.h"

namespace qor {

class FlushQueue {
 public:
  using Flush = std::function<Status(File&)>;

  // At most max_pending files wait (open handles, their data already written); `workers`
  // threads flush them.
  explicit FlushQueue(
      size_t max_pending = 8, Flush flush = [](File& f) { return f.flush(); }, size_t workers = 1);
  FlushQueue(const FlushQueue&) = delete;
  FlushQueue& operator=(const FlushQueue&) = delete;
  // Waits for the files still queued; their errors are dropped (finish() reports them).
  ~FlushQueue();

  // Queues a written file; waits while the queue is full. Returns the first error of an
  // earlier flush, so that the writer stops early.
  Status hand_over(File file);
  // Waits until every queued file is flushed and closed; the first error, if any.
  Status finish();

 private:
  void run();

  const size_t max_pending_;
  const Flush flush_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<File> queue_;
  size_t busy_ = 0;  // files that workers took from the queue and still hold
  bool closing_ = false;
  std::optional<Error> first_error_;
  std::vector<std::thread> workers_;
};

}  // namespace qor
