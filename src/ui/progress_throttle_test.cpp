#include "ui/progress_throttle.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using std::chrono::milliseconds;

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
  EXPECT_TRUE(throttle.should_send("program", 6, 10));
  EXPECT_TRUE(throttle.should_send("close", 0, 0)) << "done equal to total";
  EXPECT_TRUE(throttle.should_send("close", 0, 0));
}

TEST(ProgressThrottle, EventData) {
  EXPECT_EQ(progress_event_data("download", 18446744073709551615u, 7),
            R"({"step":"download","done":18446744073709551615,"total":7})");
}

}  // namespace
}  // namespace qor
