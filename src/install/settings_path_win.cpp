/*
 * Ties the portable settings code to the user's Roaming AppData folder on Windows. When that
 * folder cannot be found, marking reports success, so callers cannot tell this from a file marked.
 */
#include <windows.h>

#include <shlobj.h>

#include "install/settings_file.h"
#include "system/windows/known_folder.h"

namespace qor {

std::optional<std::filesystem::path> settings_path() {
  std::optional<std::filesystem::path> roaming = known_folder(FOLDERID_RoamingAppData);
  if (!roaming) return std::nullopt;
  return settings_path_in(*roaming);
}

Status mark_autostart_offered() {
  std::optional<std::filesystem::path> path = settings_path();
  if (!path) return success();
  return mark_autostart_offered_at(*path);
}

}  // namespace qor
