#include "ui/newer_setup_wait.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "common/log.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qor {
namespace {

void name_this_thread() {
#ifdef _WIN32
  // SetThreadDescription appeared in Windows 10 1607; looked up so that older systems still run.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set =
      kernel ? reinterpret_cast<SetDescription>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
             : nullptr;
  if (set) set(GetCurrentThread(), L"setup-check");
#endif
}

}  // namespace

void NewerSetupChannel::close(std::optional<NewerSetup> found, bool with_answer) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    answer = std::move(found);
    answered = with_answer;
    closed = true;
  }
  changed.notify_all();
}

std::optional<NewerSetup> await_answer(NewerSetupChannel& channel, std::chrono::milliseconds wait,
                                       const std::atomic<bool>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(channel.mutex);
  // Sliced, so that a window that closes meanwhile is not held up for the whole wait.
  while (!channel.closed) {
    if (stop) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      write_log("optional installer update skipped: timed out waiting on channel");
      return std::nullopt;
    }
    channel.changed.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100)));
  }
  if (!channel.answered) {
    write_log("optional installer update skipped: channel is empty and sending half is closed");
    return std::nullopt;
  }
  return std::move(channel.answer);
}

std::optional<NewerSetup> await_newer_setup(NewerSetupCheck check, std::chrono::milliseconds wait,
                                            const std::atomic<bool>& stop) {
  auto channel = std::make_shared<NewerSetupChannel>();
  // Detached: the check may outlast the wait; its answer then goes nowhere and its file closes.
  // The thread closes the channel in so many words, answer or not, rather than through a
  // promise that its teardown breaks.
  std::thread([channel, check = std::move(check)]() mutable {
    name_this_thread();
    std::optional<NewerSetup> found;
    bool answered = false;
    try {
      found = check();
      answered = true;
    } catch (...) {
      // No answer: the waiter hears that the check ended without one.
    }
    channel->close(std::move(found), answered);
  }).detach();
  return await_answer(*channel, wait, stop);
}

}  // namespace qor
