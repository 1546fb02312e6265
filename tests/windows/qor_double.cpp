// Plays qor.exe for the tests. Without switches it opens one hidden top-level window and ends
// when that window gets WM_CLOSE, as the product does.
//   --ignore      ignores WM_CLOSE (the setup has to terminate it: exit code 1)
//   --delay=MS    closes MS milliseconds after WM_CLOSE
//   --windows=N   opens N top-level windows and ends once all of them are closed
//   --ready=FILE  creates FILE once its windows exist (so a test knows WM_CLOSE will find them)
//   --hold=FILE   after WM_CLOSE, closes only once FILE exists (a test decides when)
//   --echo ...    writes its current folder and arguments to argv.txt in its current folder
//                 (UTF-8, each text followed by a NUL), the arguments alone to argv16.txt
//                 (UTF-16LE exactly as received, each followed by a NUL), and ends at once;
//                 argv.txt comes last and whole (written aside, then renamed), so a test that
//                 sees it can read both
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <string_view>

namespace {

bool g_ignore = false;
UINT g_delay = 0;
std::wstring g_hold;
constexpr UINT_PTR kDelayTimer = 1;
constexpr UINT_PTR kHoldTimer = 2;
int g_open_windows = 0;

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

bool write_whole(const wchar_t* name, const void* data, DWORD size) {
  std::wstring aside = std::wstring(name) + L".part";
  HANDLE f = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  BOOL ok = WriteFile(f, data, size, &wrote, nullptr);
  CloseHandle(f);
  return ok && wrote == size && MoveFileExW(aside.c_str(), name, MOVEFILE_REPLACE_EXISTING);
}

int echo(int argc, wchar_t** argv) {
  wchar_t folder[4096];
  DWORD n = GetCurrentDirectoryW(4096, folder);
  std::string out = utf8(std::wstring_view(folder, n));
  out.push_back('\0');
  std::wstring wide;
  for (int i = 2; i < argc; ++i) {
    out += utf8(argv[i]);
    out.push_back('\0');
    wide += argv[i];
    wide.push_back(L'\0');
  }
  bool ok = write_whole(L"argv16.txt", wide.data(), static_cast<DWORD>(wide.size() * sizeof(wchar_t))) &&
            write_whole(L"argv.txt", out.data(), static_cast<DWORD>(out.size()));
  return ok ? 0 : 3;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (g_ignore) return 0;
      if (!g_hold.empty()) {
        SetTimer(window, kHoldTimer, 50, nullptr);
        return 0;
      }
      if (g_delay > 0) {
        SetTimer(window, kDelayTimer, g_delay, nullptr);
        return 0;
      }
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      if (wparam == kHoldTimer && GetFileAttributesW(g_hold.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
      KillTimer(window, wparam);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (--g_open_windows == 0) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 4;
  if (argc >= 2 && std::wstring_view(argv[1]) == L"--echo") return echo(argc, argv);
  int windows = 1;
  std::wstring ready;
  for (int i = 1; i < argc; ++i) {
    std::wstring_view a = argv[i];
    if (a == L"--ignore") g_ignore = true;
    if (a.starts_with(L"--delay=")) g_delay = static_cast<UINT>(_wtoi(argv[i] + 8));
    if (a.starts_with(L"--windows=")) windows = _wtoi(argv[i] + 10);
    if (a.starts_with(L"--ready=")) ready = argv[i] + 8;
    if (a.starts_with(L"--hold=")) g_hold = argv[i] + 7;
  }
  LocalFree(argv);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"QorDouble";
  if (!RegisterClassW(&window_class)) return 5;
  for (int i = 0; i < windows; ++i) {
    // Hidden, like the product waiting in the tray; EnumWindows still lists it.
    if (!CreateWindowExW(0, L"QorDouble", L"QOR double", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                         instance, nullptr)) {
      return 6;
    }
    ++g_open_windows;
  }
  if (!ready.empty()) {
    HANDLE f = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
