// One transfer over two threads: a receiving thread that only talks to the network, and the
// caller's thread, which hands the blocks to the sink and keeps the clock. The caller never
// waits longer than the limits allow, whatever the network layer does: the time-out and the
// progress floor are enforced here, and a stop request ends the wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "common/error.h"
#include "fetch/transfer.h"

namespace qor {

// What may wait for the sink at once: the receiving thread runs at most this far ahead. WinINet
// under Wine hands on 8 KiB at a time, so the queue counts bytes as well as blocks.
inline constexpr size_t kQueuedBlocks = 128;
inline constexpr size_t kQueuedBytes = 1048576;

// The pump's clock. The setup's is the steady clock; a test passes one whose time moves only
// when the test moves it, so that what it checks never hangs on how fast the machine is.
struct PumpClock {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::function<TimePoint()> now;
  // Waits on `woken` (with `hold` locked) until it is notified or `deadline` has come on this
  // clock; it may return early, as a condition variable may.
  std::function<void(std::condition_variable& woken, std::unique_lock<std::mutex>& hold, TimePoint deadline)>
      wait_until;
};
PumpClock steady_pump_clock();

// The receiving thread's end of a transfer.
class TransferChannel {
 public:
  struct State;
  explicit TransferChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The server answered (a status line and head arrived): a sign of life.
  void answered();
  // Queues a block for the sink, waiting while the queue is full. False once the caller has
  // given up on the transfer: the receiver then stops and closes what it opened.
  bool deliver(std::string block);
  // True once the caller has given up.
  bool abandoned() const;
  // The end of the transfer (success, or the error that ended it). Called once, last.
  void finish(Status end);

 private:
  std::shared_ptr<State> state_;
};

// Receives one transfer into the channel, on a thread of its own. It may own only what it
// captured by value: the caller may have returned long before it ends.
using Receiver = std::function<void(TransferChannel&)>;

// Runs receive on a new thread and passes its blocks, in order, to sink on this one. Ends with
// the receiver's own result, the sink's first error, or, leaving the receiver behind, with
// "no answer in {s} s" (no head within the time-out), "no data for {s} s" (no block within the
// time-out while the queue was empty), "slower than {floor} bytes a second for {s} s" (a whole
// floor window below the floor) or "cancelled" (stop requested).
Status pump_transfer(const Receiver& receive, const TransferLimits& limits, std::stop_token stop, const Sink& sink,
                     const PumpClock& clock = steady_pump_clock());

}  // namespace qor
