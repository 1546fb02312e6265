/*
 * Picks the updater's folder for removal in two steps: a test of the folder's name, then a test of
 * its place using canonical paths. The canonical path is also what is returned, so the caller
 * removes the same folder that was checked.
 */
#include "main/updater_folder.h"

#include "common/path.h"
#include "common/text.h"

namespace qor {

std::optional<std::filesystem::path> updater_folder_to_remove(const std::filesystem::path& exe_folder,
                                                              const std::filesystem::path& temp_folder) {
  std::filesystem::path name = exe_folder.filename();
  if (name.empty()) name = exe_folder.parent_path().filename();  // "...\qor-updater-1\"
  if (path_text(name).find("-updater-") == std::string::npos) return std::nullopt;
  std::optional<std::filesystem::path> folder = canonical_path(exe_folder);
  std::optional<std::filesystem::path> temp = canonical_path(temp_folder);
  if (!folder || !temp || !strictly_inside(*folder, *temp)) return std::nullopt;
  return folder;
}

}  // namespace qor
