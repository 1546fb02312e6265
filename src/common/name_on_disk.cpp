#include "common/name_on_disk.h"

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#include "common/path.h"
#else
#include <sys/stat.h>

#include <cstdio>
#endif

namespace qor {

#ifdef _WIN32

Result<std::filesystem::path> name_on_disk(const std::filesystem::path& path) {
  // Without wildcards the search finds the one entry, and reports its name as stored.
  WIN32_FIND_DATAW data;
  ScopedFind find(
      FindFirstFileExW(win32_path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!find) return Error::last_os();
  return std::filesystem::path(data.cFileName);
}

Status respell(const std::filesystem::path& path, const std::filesystem::path& spelled) {
  // A rename onto the same entry in another case changes only its spelling.
  if (!MoveFileExW(win32_path(path).c_str(), win32_path(path.parent_path() / spelled).c_str(), 0))
    return Error::last_os();
  return success();
}

#else

// The native file systems here tell letter cases apart: a name is spelled as it is asked for.
Result<std::filesystem::path> name_on_disk(const std::filesystem::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Error::last_os();
  return path.filename();
}

Status respell(const std::filesystem::path& path, const std::filesystem::path& spelled) {
  if (::rename(path.c_str(), (path.parent_path() / spelled).c_str()) != 0) return Error::last_os();
  return success();
}

#endif

}  // namespace qor
