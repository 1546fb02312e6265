// The window's single-instance lock: the named mutex "Local\" + the setup identifier, created
// as owned and held for the whole run; a second start finds the first window by its title.
#pragma once

#include <optional>
#include <string_view>

#include "common/handle.h"

namespace qor {

inline constexpr std::wstring_view kInstallTitle = L"Установка QOR";
inline constexpr std::wstring_view kUninstallTitle = L"Удаление QOR";

class WindowLock {
 public:
  explicit WindowLock(ScopedHandle mutex) : mutex_(std::move(mutex)) {}
  WindowLock(WindowLock&&) = default;
  WindowLock& operator=(WindowLock&&) = delete;
  // Releases the mutex (on the thread that took it) and closes the handle.
  ~WindowLock();

 private:
  ScopedHandle mutex_;
};

// The lock, or none when another setup holds it (or the mutex cannot be made).
std::optional<WindowLock> take_window_lock();

// Restores and brings to the front the first top-level window titled "Установка QOR", then
// "Удаление QOR", that exists.
void bring_running_window_forward();

}  // namespace qor
