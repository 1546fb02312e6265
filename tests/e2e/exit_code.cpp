// Stands in for a newer setup that fails in a way of its own: ends at once with the exit code
// that QOR_EXIT_CODE names (the setup passes its environment on), 300 when it names none.
#include <windows.h>

#include <cwchar>

int main() {
  wchar_t value[16] = {};
  DWORD n = GetEnvironmentVariableW(L"QOR_EXIT_CODE", value, 16);
  UINT code = n > 0 && n < 16 ? static_cast<UINT>(std::wcstoul(value, nullptr, 10)) : 300;
  ExitProcess(code);
}
