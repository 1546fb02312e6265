// Plays Microsoft's WebView2 bootstrapper for the tests. It writes its arguments to
// bootstrapper-ran.txt beside itself, records the runtime (HKCU "pv") when the environment
// variable QOR_DOUBLE_PV is set, and exits with QOR_DOUBLE_EXIT (0 when unset).
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += std::wstring(i > 1 ? L" " : L"") + argv[i];
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring marker(self, n);
  marker = marker.substr(0, marker.find_last_of(L'\\') + 1) + L"bootstrapper-ran.txt";
  HANDLE f = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD wrote = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &wrote, nullptr);
    CloseHandle(f);
  }
  wchar_t value[64] = {};
  if (GetEnvironmentVariableW(L"QOR_DOUBLE_PV", value, 64) > 0) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER,
                        L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0, nullptr,
                        0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
  }
  wchar_t code[16] = {};
  return GetEnvironmentVariableW(L"QOR_DOUBLE_EXIT", code, 16) > 0 ? _wtoi(code) : 0;
}
