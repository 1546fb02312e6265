// Writes the uninstall entry and the autostart values as an install would, so that a script
// can read them back with Wine's reg.exe, from outside the program.
#include <windows.h>

#include "common/handle.h"
#include "system/windows/registry_entries.h"

int wmain() {
  qor::ScopedRegKey approved;
  // The StartupApproved key exists once Windows has listed startup apps; make it so.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(qor::kStartupApprovedKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, approved.receive(), nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  if (!qor::write_uninstall_entry(L"C:\\Games\\My QOR", "1.4.0", 5000000000ull).ok()) return 1;
  if (!qor::set_autostart(L"C:\\Games\\My QOR\\qor.exe", true).ok()) return 2;
  return 0;
}
