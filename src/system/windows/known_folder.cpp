#include "system/windows/known_folder.h"

#include <shlobj.h>

namespace qor {

std::optional<std::filesystem::path> known_folder(const GUID& id) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path != nullptr) out = std::filesystem::path(path);
  CoTaskMemFree(path);  // also owed after a failure
  return out;
}

std::optional<std::filesystem::path> temp_folder() {
  // GetTempPath2W (Windows 11, and 10 since 2022) gives SYSTEM its own folder; older systems
  // have only GetTempPathW, so it is looked up rather than linked.
  using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 = reinterpret_cast<GetTempPath2>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD n = get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace qor
