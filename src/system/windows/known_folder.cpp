#include "system/windows/known_folder.h"

#include <shlobj.h>

namespace qor {

std::optional<std::filesystem::path> known_folder(const GUID& id) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path != nullptr) out = std::filesystem::path(path);
  CoTaskMemFree(path);  // also owed after a failure
  return out;
}

}  // namespace qor
