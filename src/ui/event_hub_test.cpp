/*
 * Exercises the hub with real threads: two concurrent publishers, a reader blocked while the hub
 * closes, and a reader that never reads. Batches are collected with zero-wait reads after the
 * publishers have joined, so the results don't depend on timing.
 */
#include "ui/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace qor {
namespace {

using std::chrono::milliseconds;

// Stops at the first empty batch or at a closed stream, so it must run after publishing has
// finished.
std::vector<std::string> drain(EventStream& stream) {
  std::vector<std::string> all;
  while (auto frames = stream.next(milliseconds(0))) {
    if (frames->empty()) break;
    all.insert(all.end(), frames->begin(), frames->end());
  }
  return all;
}

TEST(EventHub, EveryStreamGetsEveryEventInOrder) {
  EventHub hub;
  auto early = hub.subscribe();
  hub.publish("1");
  auto late = hub.subscribe();
  std::thread a([&] {
    for (int i = 0; i < 500; ++i) hub.publish("a" + std::to_string(i));
  });
  std::thread b([&] {
    for (int i = 0; i < 500; ++i) hub.publish("b" + std::to_string(i));
  });
  a.join();
  b.join();
  const std::vector<std::string> first = drain(*early);
  std::vector<std::string> second = drain(*late);
  // The early stream holds "1" plus 2 × 500 frames. The late one missed "1", which is put in front
  // below so the two orders can be compared whole.
  ASSERT_EQ(first.size(), 1001u);
  EXPECT_EQ(first.front(), "1");
  second.insert(second.begin(), "1");
  EXPECT_EQ(first, second) << "both streams see one order";
  // Each publisher's own events keep their order.
  int next_a = 0;
  for (const std::string& f : first) {
    if (f[0] == 'a') {
      EXPECT_EQ(f, "a" + std::to_string(next_a++));
    }
  }
}

TEST(EventHub, IdleWaitGivesNothingAndCloseEndsStreams) {
  EventHub hub;
  auto stream = hub.subscribe();
  auto idle = stream->next(milliseconds(1));
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->empty());
  // Passes whether close runs before or during the wait, since next checks closed_ either way.
  std::thread waiter([&] { EXPECT_FALSE(stream->next(std::chrono::minutes(5))); });
  hub.close();
  waiter.join();
  EXPECT_FALSE(hub.subscribe()->next(milliseconds(0))) << "a stream opened after close is closed";
}

TEST(EventHub, StreamThatFallsBehindIsDropped) {
  EventHub hub;
  auto stuck = hub.subscribe();
  // The loop runs 4097 times: 4096 frames fill the queue and the last one drops the stream.
  for (size_t i = 0; i <= kMaxWaitingFrames; ++i) hub.publish("x");
  EXPECT_FALSE(stuck->next(milliseconds(0)));
  EXPECT_EQ(hub.stream_count(), 0u);
}

}  // namespace
}  // namespace qor
