// Plays another program that keeps a file open: opens FILE for reading with read sharing only
// (nobody may delete or rename it meanwhile), writes file-held.txt in its current folder, and
// keeps the file open until release.txt appears there or MS milliseconds have passed
// (hold_file.exe FILE MS).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const DWORD limit = argc > 2 ? static_cast<DWORD>(_wtoi(argv[2])) : 60000;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  HANDLE marker = CreateFileW(L"file-held.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < limit && GetFileAttributesW(L"release.txt") == INVALID_FILE_ATTRIBUTES) {
    Sleep(20);
  }
  CloseHandle(held);
  return 0;
}
