// The transfer pump with receivers that behave as servers and links do: the blocks in order,
// the sink's error, silence before and after the answer, a trickle under the floor, a stop, and
// a slow sink that must not count against the network.
#include "fetch/transfer_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace qor {
namespace {

using namespace std::chrono_literals;

TransferLimits limits(uint32_t timeout_ms, uint64_t floor = 0, uint32_t window_ms = 3600000) {
  return TransferLimits{timeout_ms, floor, window_ms};
}

// Holds a receiver until the test ends, as a server that never answers holds a connection.
struct Gate {
  std::mutex lock;
  std::condition_variable opened_changed;
  bool opened = false;
  void wait() {
    std::unique_lock hold(lock);
    opened_changed.wait(hold, [&] { return opened; });
  }
  void open() {
    std::lock_guard hold(lock);
    opened = true;
    opened_changed.notify_all();
  }
};

std::string text_of(const Status& s) { return s ? "success" : s.error().text; }

TEST(TransferPump, BlocksArriveInOrderAndTheReceiversEndCounts) {
  std::string got;
  Status s = pump_transfer(
      [](TransferChannel& c) {
        c.answered();
        for (int i = 0; i < 40; ++i) c.deliver(std::string(1000, static_cast<char>('a' + i % 26)));
        c.finish(success());
      },
      limits(60000), {},
      [&](std::string_view block) {
        got += block;
        return success();
      });
  ASSERT_TRUE(s.ok()) << text_of(s);
  ASSERT_EQ(got.size(), 40000u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(got[i * 1000], 'a' + i % 26);

  Status failed = pump_transfer(
      [](TransferChannel& c) {
        c.deliver("x");
        c.finish(Error::own(ErrorKind::Other, "HTTP 404"));
      },
      limits(60000), {}, [](std::string_view) { return success(); });
  EXPECT_EQ(text_of(failed), "HTTP 404");
}

TEST(TransferPump, ASinkErrorEndsTheTransferAndStopsTheReceiver) {
  auto stopped_after = std::make_shared<std::promise<int>>();
  std::future<int> delivered_count = stopped_after->get_future();
  Status s = pump_transfer(
      [stopped_after](TransferChannel& c) {
        int delivered = 0;
        while (c.deliver("block")) ++delivered;
        stopped_after->set_value(delivered);
      },
      limits(60000), {},
      [calls = 0](std::string_view) mutable -> Status {
        if (++calls == 3) return Error::own(ErrorKind::InvalidData, "больше 10 байт");
        return success();
      });
  EXPECT_EQ(text_of(s), "больше 10 байт");
  // The receiver learns at its next delivery at the latest; it never runs more than the queue ahead.
  int delivered = delivered_count.get();
  EXPECT_GE(delivered, 3);
  EXPECT_LE(delivered, 3 + static_cast<int>(kQueuedBlocks));
}

TEST(TransferPump, SilenceEndsTheTransferWhateverTheReceiverDoes) {
  struct Case {
    const char* name;
    bool answer;
    bool send_some;
    std::string error;
  };
  const Case cases[] = {
      {"no status line", false, false, "no answer in 1 s"},
      {"a head and then nothing", true, false, "no data for 1 s"},
      {"half a body and then nothing", true, true, "no data for 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    uint64_t received = 0;
    Status s = pump_transfer(
        [gate, c](TransferChannel& channel) {
          if (c.answer) channel.answered();
          if (c.send_some) channel.deliver(std::string(2000, 'q'));
          gate->wait();  // stuck in the network layer, as Wine's WinINet is on a stalled socket
          channel.finish(success());
        },
        limits(1000), {},
        [&](std::string_view block) {
          received += block.size();
          return success();
        });
    EXPECT_EQ(text_of(s), c.error);
    EXPECT_EQ(received, c.send_some ? 2000u : 0u);
    gate->open();
  }
}

TEST(TransferPump, ATrickleBelowTheFloorFails) {
  // A byte every 20 ms is 50 bytes a second: each arrives well within the time-out, and a window
  // of one second holds fewer than the floor's 100.
  Status s = pump_transfer(
      [](TransferChannel& c) {
        c.answered();
        while (c.deliver("t")) std::this_thread::sleep_for(20ms);
      },
      limits(10000, 100, 1000), {}, [](std::string_view) { return success(); });
  EXPECT_EQ(text_of(s), "slower than 100 bytes a second for 1 s");

  // The same floor passes a transfer that ends inside its first window.
  Status quick = pump_transfer(
      [](TransferChannel& c) {
        c.deliver("small");
        c.finish(success());
      },
      limits(10000, 100, 1000), {}, [](std::string_view) { return success(); });
  EXPECT_TRUE(quick.ok()) << text_of(quick);
}

TEST(TransferPump, AStopEndsTheWaitAtOnce) {
  auto gate = std::make_shared<Gate>();
  std::stop_source stop;
  auto answered = std::make_shared<std::promise<void>>();
  std::thread closer([&stop, heard = answered->get_future()]() mutable {
    heard.wait();
    stop.request_stop();
  });
  Status s = pump_transfer(
      [gate, answered](TransferChannel& c) {
        c.answered();
        answered->set_value();
        gate->wait();
        c.finish(success());
      },
      limits(3600000), stop.get_token(), [](std::string_view) { return success(); });
  closer.join();
  EXPECT_EQ(text_of(s), "cancelled");
  gate->open();

  std::stop_source already;
  already.request_stop();
  Status before = pump_transfer([](TransferChannel& c) { c.finish(success()); }, limits(3600000), already.get_token(),
                                [](std::string_view) { return success(); });
  EXPECT_EQ(text_of(before), "cancelled");
}

TEST(TransferPump, ASlowSinkIsNotTheNetworksFault) {
  // The receiver has everything at once and waits for room (two of these blocks fill the queue);
  // each block takes the sink longer than the whole time-out would allow if the waits were
  // counted against the network.
  constexpr int kBlocks = 6;
  int taken = 0;
  Status s = pump_transfer(
      [](TransferChannel& c) {
        c.answered();
        for (int i = 0; i < kBlocks; ++i) c.deliver(std::string(kQueuedBytes / 2, 'b'));
        c.finish(success());
      },
      limits(200), {},
      [&](std::string_view) {
        std::this_thread::sleep_for(300ms);
        ++taken;
        return success();
      });
  EXPECT_TRUE(s.ok()) << text_of(s);
  EXPECT_EQ(taken, kBlocks);
}

}  // namespace
}  // namespace qor
