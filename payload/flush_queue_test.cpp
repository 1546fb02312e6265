/*
 * Checks the queue with real files in the temporary folder and with flush functions that count
 * their calls or fail. One test covers the limit on parallel flushes and the wait in finish(), the
 * other how a flush error reaches the writer.
 */
#include "payload/flush_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace qor {
namespace {

namespace fs = std::filesystem;

fs::path scratch_file(int i) {
  return fs::temp_directory_path() / ("qor-flush-queue-" + std::to_string(i) + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

File written(int i) {
  Result<File> file = File::create_write(scratch_file(i));
  EXPECT_TRUE(file);
  EXPECT_TRUE(file->write_all("x", 1));
  return std::move(*file);
}

TEST(FlushQueue, FinishReturnsOnlyOnceEveryFileIsFlushedAndClosed) {
  constexpr int kFiles = 12;
  for (size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::atomic<int> flushed{0};
    std::atomic<int> at_once{0}, most_at_once{0};
    {
      // Slow flushes and a short queue: the writer runs ahead until the queue is full.
      FlushQueue queue(
          3,
          [&](File& f) {
            int now = ++at_once;
            // Raises the maximum to now. A failed exchange reloads seen, so the loop ends once
            // another thread has stored a value at least as high.
            for (int seen = most_at_once.load(); now > seen && !most_at_once.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(f.is_open());
            --at_once;
            ++flushed;
            return f.flush();
          },
          workers);
      for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(queue.hand_over(written(i)));
      ASSERT_TRUE(queue.finish());
      // Counted before the queue goes out of scope: its destructor also waits for the flushes and
      // would hide a finish() that returned too early.
      EXPECT_EQ(flushed.load(), kFiles);
    }
    // Only the upper bound is checked, because how many flushes really overlap depends on the
    // scheduler.
    EXPECT_LE(most_at_once.load(), static_cast<int>(workers));
    for (int i = 0; i < kFiles; ++i) fs::remove(scratch_file(i));
  }
}

TEST(FlushQueue, AFailedFlushStopsTheWriterAndIsReported) {
  FlushQueue queue(2, [](File&) { return Status(Error::own(ErrorKind::StorageFull, "disk full")); });
  ASSERT_TRUE(queue.hand_over(written(0)));
  Status finished = queue.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind, ErrorKind::StorageFull);
  // The error outlasts finish(), so this file is refused without being queued.
  Status later = queue.hand_over(written(1));
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text, "disk full");
  fs::remove(scratch_file(0));
  fs::remove(scratch_file(1));
}

}  // namespace
}  // namespace qor
