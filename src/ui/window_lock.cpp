#include "ui/window_lock.h"

#include <windows.h>

#include <string>

#include "common/product.h"
#include "common/text.h"

namespace qor {

WindowLock::~WindowLock() {
  if (mutex_) ReleaseMutex(mutex_.get());
}

std::optional<WindowLock> take_window_lock() {
  const std::wstring name = L"Local\\" + to_wide(kSetupId);
  ScopedHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
  // Read at once: the handle's owner keeps the last error, but nothing else may run between.
  const DWORD error = GetLastError();
  if (!mutex || error == ERROR_ALREADY_EXISTS) return std::nullopt;
  return WindowLock(std::move(mutex));
}

void bring_running_window_forward() {
  for (std::wstring_view title : {kInstallTitle, kUninstallTitle}) {
    HWND window = FindWindowW(nullptr, std::wstring(title).c_str());
    if (window == nullptr) continue;
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
  }
}

}  // namespace qor
