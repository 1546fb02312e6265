// Plays another setup holding the single-instance lock: takes "Local\ru.verrin.overlay.setup",
// writes lock-held.txt in its current folder, and holds the lock until release.txt appears
// there or MS milliseconds have passed (hold_lock.exe MS).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const DWORD limit = argc > 1 ? static_cast<DWORD>(_wtoi(argv[1])) : 60000;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\ru.verrin.overlay.setup");
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
  HANDLE marker = CreateFileW(L"lock-held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < limit && GetFileAttributesW(L"release.txt") == INVALID_FILE_ATTRIBUTES) {
    Sleep(50);
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
