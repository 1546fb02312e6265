// The transfer pump with receivers that behave as servers and links do: the blocks in order,
// the sink's error, silence before and after the answer, a trickle under the floor, a stop, and
// a slow sink that must not count against the network. The cases one step from each rule (the
// queue's byte bound, a slow sink then a short pause, a fast window then a trickle) run on a
// clock that only the test moves.
#include "fetch/transfer_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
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

// A clock whose time moves only when a test moves it. The pump's waits return after a moment of
// real time, as a spurious wake-up would, and look at this clock again: outcomes depend on the
// test's time alone. Shared, since a receiver left behind may read it after the test returns.
struct FakeTime {
  std::atomic<int64_t> ms{0};
  std::atomic<int> waits{0};  // how often the pump has waited so far
  void advance(int64_t by) { ms += by; }
};

PumpClock fake_clock(const std::shared_ptr<FakeTime>& time) {
  return PumpClock{[time] { return PumpClock::TimePoint(std::chrono::milliseconds(time->ms.load())); },
                   [time](std::condition_variable& woken, std::unique_lock<std::mutex>& hold, PumpClock::TimePoint) {
                     ++time->waits;
                     woken.wait_for(hold, 1ms);
                   }};
}

// Waits for a state another thread brings about (a generous bound for a loaded machine), or
// until the pump has left the receiver behind.
template <class Ready>
bool eventually(Ready ready, TransferChannel* channel = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!ready()) {
    if ((channel && channel->abandoned()) || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TransferPump, TheQueueHoldsTheReceiverBackByBytes) {
  // 128 blocks of 512 KiB are within the block limit but 64 MiB: while the sink holds the first
  // block, the receiver may queue 1 MiB more (two blocks), never the rest.
  constexpr size_t kBlock = 512 * 1024;
  auto delivered = std::make_shared<std::atomic<int>>(0);
  auto attempted = std::make_shared<std::atomic<int>>(0);
  int seen_while_held = -1;
  Status s = pump_transfer(
      [delivered, attempted](TransferChannel& c) {
        c.answered();
        for (size_t i = 0; i < kQueuedBlocks; ++i) {
          ++*attempted;
          if (!c.deliver(std::string(kBlock, 'm'))) return;
          ++*delivered;
        }
        c.finish(success());
      },
      limits(3600000), {},
      [&, calls = 0](std::string_view) mutable -> Status {
        if (++calls > 1) return success();
        // The receiver has delivered this block and two more and is waiting in its fourth
        // delivery. A fixed pause, since what is shown is that the fourth never completes while
        // the sink holds the first.
        EXPECT_TRUE(eventually([&] { return *attempted >= 4; }));
        std::this_thread::sleep_for(300ms);
        seen_while_held = *delivered;
        return success();
      });
  EXPECT_TRUE(s.ok()) << text_of(s);
  EXPECT_EQ(seen_while_held, 3);
  EXPECT_EQ(delivered->load(), static_cast<int>(kQueuedBlocks));
}

TEST(TransferPump, ASlowSinkThenANetworkPauseShorterThanTheTimeOutPasses) {
  // The sink takes 300 ms of a 200 ms time-out with the first block; then the network is quiet
  // for 150 ms before the second. Neither wait is 200 ms of the network's silence.
  auto time = std::make_shared<FakeTime>();
  auto waits_after_sink = std::make_shared<std::atomic<int>>(-1);
  int taken = 0;
  Status s = pump_transfer(
      [time, waits_after_sink](TransferChannel& c) {
        c.answered();
        c.deliver(std::string(1000, 'a'));
        // Until the pump, back from the sink with an empty queue, waits for the network.
        if (!eventually([&] { return *waits_after_sink >= 0 && time->waits > *waits_after_sink; }, &c)) return;
        time->advance(150);
        c.deliver(std::string(1000, 'b'));
        c.finish(success());
      },
      limits(200), {},
      [&](std::string_view) {
        time->advance(300);
        if (++taken == 1) *waits_after_sink = time->waits.load();
        return success();
      },
      fake_clock(time));
  EXPECT_TRUE(s.ok()) << text_of(s);
  EXPECT_EQ(taken, 2);
}

TEST(TransferPump, AFastFirstWindowDoesNotCarryATrickleAfterIt) {
  // 100 bytes a second over windows of 1 s: 10000 bytes at once, then a byte every 100 ms (10
  // a window). The first window passes; the next one fails on its own bytes.
  auto time = std::make_shared<FakeTime>();
  auto taken = std::make_shared<std::atomic<int>>(0);
  Status s = pump_transfer(
      [time, taken](TransferChannel& c) {
        c.answered();
        if (!c.deliver(std::string(10000, 'f'))) return;
        int delivered = 1;
        for (int i = 0; i < 100; ++i) {
          // One block at a time: the pump sees each before the clock moves on.
          if (!eventually([&] { return *taken == delivered; }, &c)) return;
          time->advance(100);
          if (!c.deliver("t")) return;
          ++delivered;
        }
        // Ten windows of trickle did not end it: let the time-out end it, unmistakably, and
        // stay until the pump has given up.
        if (!eventually([&] { return *taken == delivered; }, &c)) return;
        time->advance(60000);
        eventually([] { return false; }, &c);
      },
      limits(10000, 100, 1000), {},
      [&](std::string_view) {
        ++*taken;
        return success();
      },
      fake_clock(time));
  EXPECT_EQ(text_of(s), "slower than 100 bytes a second for 1 s");
  EXPECT_LT(taken->load(), 30);  // within the second or third window, not at the end
}

}  // namespace
}  // namespace qor
