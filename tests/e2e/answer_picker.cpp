// answer_picker.exe: plays the person in front of the setup's folder picker ("Куда установить
// QOR"). It waits for the dialog, then either cancels it or types a folder into its name field
// and presses its OK button.
//   answer_picker.exe [--timeout-ms N] --cancel
//   answer_picker.exe [--timeout-ms N] --pick FOLDER
// Exit code 0 when the dialog was answered, 3 when none appeared in time.
#include <windows.h>

#include <string>

namespace {

constexpr wchar_t kTitle[] = L"Куда установить QOR";
constexpr int kNameField = 0x480;  // the dialog's file name edit (edt1)

HWND g_dialog = nullptr;

BOOL CALLBACK find_dialog(HWND window, LPARAM) {
  wchar_t title[128] = {};
  GetWindowTextW(window, title, 128);
  if (std::wstring(title) == kTitle && IsWindowVisible(window)) {
    g_dialog = window;
    return FALSE;
  }
  return TRUE;
}

// The name field may sit inside a child dialog; search the whole tree.
HWND find_control(HWND parent, int id) {
  if (HWND direct = GetDlgItem(parent, id)) return direct;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (HWND found = find_control(child, id)) return found;
  }
  return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD timeout_ms = 30000;
  bool cancel = false;
  std::wstring pick;
  for (int i = 1; i < argc; ++i) {
    std::wstring key = argv[i];
    if (key == L"--timeout-ms" && i + 1 < argc) timeout_ms = static_cast<DWORD>(std::stoul(argv[++i]));
    if (key == L"--cancel") cancel = true;
    if (key == L"--pick" && i + 1 < argc) pick = argv[++i];
  }
  for (DWORD waited = 0; g_dialog == nullptr; waited += 100) {
    if (waited >= timeout_ms) return 3;
    EnumWindows(find_dialog, 0);
    if (g_dialog == nullptr) Sleep(100);
  }
  if (cancel) {
    PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  HWND name = find_control(g_dialog, kNameField);
  if (name == nullptr) return 4;
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(pick.c_str()));
  PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(g_dialog, IDOK)));
  return 0;
}
