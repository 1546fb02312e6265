#include "fetch/transfer_pump.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace qor {

using Clock = std::chrono::steady_clock;

PumpClock steady_pump_clock() {
  return PumpClock{[] { return Clock::now(); },
                   [](std::condition_variable& woken, std::unique_lock<std::mutex>& hold,
                      PumpClock::TimePoint deadline) { woken.wait_until(hold, deadline); }};
}

struct TransferChannel::State {
  explicit State(PumpClock c) : clock(std::move(c)), last_sign_of_life(clock.now()) {}
  const PumpClock clock;
  std::mutex lock;
  // Each side is woken only when it waits: under Wine every wake-up is a trip through the
  // wineserver, and a transfer is tens of thousands of blocks.
  std::condition_variable arrived;  // for the caller: a block, the end, the answer, or a stop
  std::condition_variable room;     // for the receiver: space in the queue, or the caller gone
  bool caller_waiting = false;
  bool receiver_waiting = false;
  std::deque<std::string> queue;
  size_t queued_bytes = 0;
  bool answered = false;
  bool abandoned = false;
  std::optional<Status> end;
  Clock::time_point last_sign_of_life;
};

TransferLimits limits_for(uint32_t timeout_ms) {
  TransferLimits limits;
  limits.timeout_ms = timeout_ms;
  limits.floor_window_ms = timeout_ms > UINT32_MAX / 2 ? UINT32_MAX : timeout_ms * 2;
  return limits;
}

void TransferChannel::answered() {
  std::lock_guard hold(state_->lock);
  state_->answered = true;
  state_->last_sign_of_life = state_->clock.now();
  if (state_->caller_waiting) state_->arrived.notify_one();
}

bool TransferChannel::deliver(std::string block) {
  std::unique_lock hold(state_->lock);
  state_->receiver_waiting = true;
  state_->room.wait(hold, [&] {
    return state_->abandoned || state_->queue.empty() ||
           (state_->queue.size() < kQueuedBlocks && state_->queued_bytes < kQueuedBytes);
  });
  state_->receiver_waiting = false;
  if (state_->abandoned) return false;
  state_->queued_bytes += block.size();
  state_->queue.push_back(std::move(block));
  state_->last_sign_of_life = state_->clock.now();
  if (state_->caller_waiting) state_->arrived.notify_one();
  return true;
}

bool TransferChannel::abandoned() const {
  std::lock_guard hold(state_->lock);
  return state_->abandoned;
}

void TransferChannel::finish(Status end) {
  std::lock_guard hold(state_->lock);
  if (state_->end) return;  // the first end counts
  state_->end = std::move(end);
  state_->arrived.notify_one();
}

namespace {

Error ended(std::string text) { return Error::own(ErrorKind::Other, std::move(text)); }

std::string seconds(uint32_t ms) {
  // Whole seconds where they are whole (the limits the setup uses), else with one decimal.
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  std::string text = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
  return text;
}

}  // namespace

Status pump_transfer(const Receiver& receive, const TransferLimits& limits, std::stop_token stop, const Sink& sink,
                     const PumpClock& clock) {
  auto state = std::make_shared<TransferChannel::State>(clock);
  std::thread([receive, channel = TransferChannel(state)]() mutable {
    receive(channel);
    // A receiver that forgot its end still ends the transfer.
    channel.finish(Error::own(ErrorKind::Other, "the transfer ended without a result"));
  }).detach();

  // Made before the lock is taken and ended after it is released: the callback takes the lock,
  // and runs at once, on this thread, when the stop was requested already.
  std::stop_callback wake(stop, [&state] {
    std::lock_guard inner(state->lock);
    state->arrived.notify_one();
  });
  std::unique_lock hold(state->lock);
  // Leaves the receiver behind: it stops at its next delivery and closes what it opened.
  auto give_up = [&](Status why) {
    state->abandoned = true;
    state->queue.clear();
    state->queued_bytes = 0;
    state->room.notify_one();
    return why;
  };

  const auto timeout = std::chrono::milliseconds(limits.timeout_ms);
  const auto window = std::chrono::milliseconds(std::max<uint32_t>(limits.floor_window_ms, 1));
  const uint64_t floor = limits.floor_bytes_per_second * limits.floor_window_ms / 1000;
  Clock::time_point window_start = clock.now();
  uint64_t window_bytes = 0;
  for (;;) {
    if (stop.stop_requested()) return give_up(ended("cancelled"));
    if (!state->queue.empty()) {
      std::string block = std::move(state->queue.front());
      state->queue.pop_front();
      state->queued_bytes -= block.size();
      // The receiver may have waited for this room: the wait was ours, not the network's.
      state->last_sign_of_life = clock.now();
      if (state->receiver_waiting) state->room.notify_one();
      hold.unlock();
      Status taken = sink(block);
      hold.lock();
      if (!taken) return give_up(std::move(taken));
      state->last_sign_of_life = clock.now();  // and the sink's own time neither
      window_bytes += block.size();
      continue;
    }
    if (state->end) {
      // Blocks delivered before the end were all taken above: the queue is empty here.
      return *state->end;
    }
    const Clock::time_point now = clock.now();
    if (now - state->last_sign_of_life >= timeout) {
      const std::string s = seconds(limits.timeout_ms);
      return give_up(ended(state->answered ? "no data for " + s + " s" : "no answer in " + s + " s"));
    }
    if (now - window_start >= window) {
      if (window_bytes < floor) {
        return give_up(ended("slower than " + std::to_string(limits.floor_bytes_per_second) + " bytes a second for " +
                             seconds(limits.floor_window_ms) + " s"));
      }
      window_start = now;
      window_bytes = 0;
      continue;
    }
    state->caller_waiting = true;
    clock.wait_until(state->arrived, hold, std::min(state->last_sign_of_life + timeout, window_start + window));
    state->caller_waiting = false;
  }
}

}  // namespace qor
