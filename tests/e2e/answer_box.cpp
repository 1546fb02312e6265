// answer_box.exe: plays the person in front of a message box. It waits for a box captioned
// "QOR", prints its text (UTF-8) on standard output, and presses the box's button.
//   answer_box.exe [--timeout-ms N] [--button ok|yes|no]
// Exit code 0 when a box was answered, 3 when none appeared in time.
#include <windows.h>

#include <string>

namespace {

struct Found {
  HWND box = nullptr;
};

BOOL CALLBACK find_box(HWND window, LPARAM param) {
  wchar_t cls[64] = {};
  wchar_t title[64] = {};
  GetClassNameW(window, cls, 64);
  GetWindowTextW(window, title, 64);
  if (std::wstring(cls) == L"#32770" && std::wstring(title) == L"QOR") {
    reinterpret_cast<Found*>(param)->box = window;
    return FALSE;
  }
  return TRUE;
}

void print_utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  out += "\n";
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD timeout_ms = 30000;
  int button = IDOK;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring key = argv[i], value = argv[i + 1];
    if (key == L"--timeout-ms") timeout_ms = static_cast<DWORD>(std::stoul(value));
    if (key == L"--button") button = value == L"yes" ? IDYES : value == L"no" ? IDNO : IDOK;
  }
  Found found;
  for (DWORD waited = 0; found.box == nullptr; waited += 100) {
    if (waited >= timeout_ms) return 3;
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&found));
    if (found.box == nullptr) Sleep(100);
  }
  // The message text is the static control with the id 0xFFFF.
  wchar_t text[4096] = {};
  GetDlgItemTextW(found.box, 0xFFFF, text, 4096);
  print_utf8(text);
  HWND control = GetDlgItem(found.box, button);
  if (control != nullptr) {
    SendMessageW(control, BM_CLICK, 0, 0);
  }
  if (IsWindow(found.box)) {
    PostMessageW(found.box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  }
  return 0;
}
