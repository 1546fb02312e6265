// Plays the end of a setup run: hands the paths of a list file to cleanup_after_exit and exits
// at once. Each line of the list (UTF-8) is "f PATH", "d PATH" or "t PATH" for a file, a folder
// or a tree; the path "self" stands for this program's own file.
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "system/windows/cleanup_after_exit.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  wchar_t self[4096];
  DWORD n = GetModuleFileNameW(nullptr, self, 4096);
  std::vector<std::filesystem::path> files, folders, trees;
  std::ifstream list{std::filesystem::path(argv[1])};
  for (std::string line; std::getline(list, line);) {
    if (line.size() < 3) continue;
    std::filesystem::path path =
        line.substr(2) == "self" ? std::filesystem::path(std::wstring(self, n)) : qor::path_from_text(line.substr(2));
    (line[0] == 'f' ? files : line[0] == 'd' ? folders : trees).push_back(path);
  }
  qor::cleanup_after_exit(files, folders, trees);
  return 0;
}
