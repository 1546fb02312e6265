// shell_folders.exe: prints the shell folders of the prefix it runs in, one line each (UTF-8):
// "NAME<TAB>Windows path<TAB>host path". The host path is Wine's own mapping of the Windows
// path (wine_get_unix_file_name), so the check that reads these lines sees what Wine would
// write to. Exit code 0 when every folder was resolved and mapped, 1 otherwise.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

struct ShellFolder {
  const char* name;
  const GUID& id;
};

// Every per-user folder that Wine may link to the host, and those the setup writes to.
const ShellFolder kFolders[] = {
    {"Desktop", FOLDERID_Desktop},
    {"Documents", FOLDERID_Documents},
    {"Downloads", FOLDERID_Downloads},
    {"Music", FOLDERID_Music},
    {"Pictures", FOLDERID_Pictures},
    {"Videos", FOLDERID_Videos},
    {"Templates", FOLDERID_Templates},
    {"Favorites", FOLDERID_Favorites},
    {"Links", FOLDERID_Links},
    {"Contacts", FOLDERID_Contacts},
    {"SavedGames", FOLDERID_SavedGames},
    {"Searches", FOLDERID_SavedSearches},
    {"Programs", FOLDERID_Programs},
    {"StartMenu", FOLDERID_StartMenu},
    {"Startup", FOLDERID_Startup},
    {"LocalAppData", FOLDERID_LocalAppData},
    {"RoamingAppData", FOLDERID_RoamingAppData},
    {"Profile", FOLDERID_Profile},
    {"PublicDesktop", FOLDERID_PublicDesktop},
    {"PublicDocuments", FOLDERID_PublicDocuments},
};

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain() {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Wine's export: the host path of a Windows path, allocated on the process heap.
  auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) {
    fputs("not running under Wine\n", stderr);
    return 1;
  }
  int status = 0;
  std::string out;
  for (const ShellFolder& folder : kFolders) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(folder.id, 0, nullptr, &path);
    char* host = SUCCEEDED(hr) && path != nullptr ? unix_name(path) : nullptr;
    if (host == nullptr) {
      out += std::string(folder.name) + "\t?\t?\n";
      status = 1;
    } else {
      out += std::string(folder.name) + "\t" + utf8(path) + "\t" + host + "\n";
      HeapFree(GetProcessHeap(), 0, host);
    }
    CoTaskMemFree(path);
  }
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
  return status;
}
