#include "ui/newer_setup_wait.h"

#include <future>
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

std::optional<NewerSetup> await_newer_setup(NewerSetupCheck check, std::chrono::milliseconds wait,
                                            const std::atomic<bool>& stop) {
  auto answer = std::make_shared<std::promise<std::optional<NewerSetup>>>();
  std::future<std::optional<NewerSetup>> future = answer->get_future();
  // Detached: the check may outlast the wait; its answer then goes nowhere and its file closes.
  std::thread([answer, check = std::move(check)]() mutable {
    name_this_thread();
    try {
      answer->set_value(check());
    } catch (...) {
      // Dropping the promise below tells the waiter that no answer will come.
    }
  }).detach();
  answer.reset();

  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Sliced, so that a window that closes meanwhile is not held up for the whole wait.
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    const auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100));
    if (future.wait_for(std::max<std::chrono::steady_clock::duration>(slice, {})) == std::future_status::ready) break;
    if (stop) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      write_log("optional installer update skipped: timed out waiting on channel");
      return std::nullopt;
    }
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    write_log("optional installer update skipped: channel is empty and sending half is closed");
    return std::nullopt;
  }
}

}  // namespace qor
