// window_probe.exe: reads the state of the setup's window as a person would see it. It finds
// the top-level window by its exact title and prints one line:
//   visible=1 iconic=0 width=780 height=500 caption=0 class=QorSetupWindow
// (client size in pixels; caption=1 when the window has a system title bar).
//   window_probe.exe TITLE
// Exit code 0 when the window was found, 3 when not.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (window == nullptr) return 3;
  RECT client{};
  GetClientRect(window, &client);
  wchar_t cls[128] = {};
  GetClassNameW(window, cls, 128);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  char line[512];
  char cls8[256] = {};
  WideCharToMultiByte(CP_UTF8, 0, cls, -1, cls8, sizeof cls8, nullptr, nullptr);
  const int n = wsprintfA(line, "visible=%d iconic=%d width=%ld height=%ld caption=%d class=%s\n",
                          IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0, client.right - client.left,
                          client.bottom - client.top, (style & WS_CAPTION) == WS_CAPTION ? 1 : 0, cls8);
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &wrote, nullptr);
  return 0;
}
