/*
 * The throttle is driven by a hand-moved clock, so its intervals are exact and no test of it
 * sleeps. The sender builds its own throttle on the real clock, so its tests check only what holds
 * at any speed: the first figure, the last one and their order. Received collects the figures
 * under its own lock, because they can come from the test's thread or the sender's.
 */
#include "ui/progress_throttle.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qor {
namespace {

using std::chrono::milliseconds;

// The returned clock captures this, so the object must stay in place and outlive the throttle that
// reads it.
class FakeClock {
 public:
  ProgressThrottle::Clock clock() {
    return [this] { return now; };
  }
  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
};

TEST(ProgressThrottle, BurstWithinTheIntervalSendsFirstAndLast) {
  FakeClock time;
  ProgressThrottle throttle(time.clock());
  std::vector<uint64_t> sent;
  for (uint64_t done = 0; done <= 100; ++done) {
    if (throttle.should_send("program", done, 100)) sent.push_back(done);
    time.now += std::chrono::microseconds(100);  // 101 reports in about 10 ms
  }
  // Report 99 comes at 9.9 ms, still under 33 ms, and is refused; 100 passes because done equals
  // total.
  EXPECT_EQ(sent, (std::vector<uint64_t>{0, 100}));
}

TEST(ProgressThrottle, OnePerIntervalOfOneStep) {
  FakeClock time;
  ProgressThrottle throttle(time.clock());
  EXPECT_TRUE(throttle.should_send("base", 1, 10));
  time.now += milliseconds(32);
  EXPECT_FALSE(throttle.should_send("base", 2, 10));
  time.now += milliseconds(1);  // 33 ms after the last one sent
  EXPECT_TRUE(throttle.should_send("base", 3, 10));
  EXPECT_FALSE(throttle.should_send("base", 4, 10));
  EXPECT_TRUE(throttle.should_send("base", 11, 10)) << "done past total is the last report";
}

TEST(ProgressThrottle, ChangeOfStepIsAlwaysSent) {
  FakeClock time;
  ProgressThrottle throttle(time.clock());
  EXPECT_TRUE(throttle.should_send("program", 5, 10));
  EXPECT_TRUE(throttle.should_send("base", 0, 10));
  // Only the latest step is remembered, so going back to "program" counts as a change even with no
  // time passed.
  EXPECT_TRUE(throttle.should_send("program", 6, 10));
  EXPECT_TRUE(throttle.should_send("close", 0, 0)) << "done equal to total";
  EXPECT_TRUE(throttle.should_send("close", 0, 0));
}

TEST(ProgressThrottle, EventData) {
  // The largest uint64_t must come out digit for digit, not as a negative or rounded number.
  EXPECT_EQ(progress_event_data("download", 18446744073709551615u, 7),
            R"({"step":"download","done":18446744073709551615,"total":7})");
}

// What a sender sent, in order, and a wait for a figure to arrive.
struct Received {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<uint64_t> done;
  ProgressSender::Send send() {
    return [this](std::string_view, uint64_t d, uint64_t) {
      std::lock_guard<std::mutex> hold(lock);
      done.push_back(d);
      arrived.notify_all();
    };
  }
  bool wait_for_figure(uint64_t figure) {
    std::unique_lock<std::mutex> hold(lock);
    // The 60 seconds are only a limit; the wait ends as soon as the newest figure matches.
    return arrived.wait_for(hold, std::chrono::seconds(60), [&] { return !done.empty() && done.back() == figure; });
  }
};

TEST(ProgressSender, AReportHeldBackIsSentWhenNoLaterOneComes) {
  Received received;
  // Declared after received, so it is destroyed first and its thread has ended before the vector
  // goes away.
  ProgressSender sender(received.send());
  // A burst, then a pause (a stalled download): the burst's last figure still reaches the page.
  for (uint64_t done = 0; done <= 50; ++done) sender.report("download", done, 100);
  EXPECT_TRUE(received.wait_for_figure(50));
  std::lock_guard<std::mutex> hold(received.lock);
  EXPECT_EQ(received.done.front(), 0u);
  // How many middle figures get through depends on timing, so only their rising order is checked.
  for (size_t i = 1; i < received.done.size(); ++i) EXPECT_LT(received.done[i - 1], received.done[i]) << "in order";
}

TEST(ProgressSender, TheLastReportOfAStepIsSentAtOnce) {
  Received received;
  ProgressSender sender(received.send());
  sender.report("program", 0, 10);
  sender.report("program", 10, 10);
  std::lock_guard<std::mutex> hold(received.lock);
  // No wait is needed: both reports pass the throttle and are sent inside report, on this thread.
  EXPECT_EQ(received.done, (std::vector<uint64_t>{0, 10}));
}

}  // namespace
}  // namespace qor
