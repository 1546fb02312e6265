#include <algorithm>

#include "common/file.h"
#include "install/journal.h"

namespace qor {

Result<std::vector<std::filesystem::path>> list_files_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> to_read{std::filesystem::path()};  // relative to root; last found, first read
  while (!to_read.empty()) {
    std::filesystem::path relative = std::move(to_read.back());
    to_read.pop_back();
    Result<std::vector<FolderEntry>> entries = list_folder(relative.empty() ? root : root / relative);
    if (!entries) return std::move(entries).error();
    for (FolderEntry& entry : *entries) {
      std::filesystem::path path = relative.empty() ? std::move(entry.name) : relative / entry.name;
      // A junction or folder link is listed like a file and moved as one, never entered.
      if (entry.is_folder) {
        to_read.push_back(std::move(path));
      } else {
        files.push_back(std::move(path));
      }
    }
  }
  // path's ordering compares part by part.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qor
