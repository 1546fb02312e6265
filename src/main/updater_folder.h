// The folder from which the product's updater started this setup, removed after a successful
// silent update: only a "-updater-" folder strictly inside the user's temporary folder.
#pragma once

#include <filesystem>
#include <optional>

namespace qor {

// The canonical form of `exe_folder` when its last part contains "-updater-" and it lies
// strictly inside `temp_folder` (both canonicalised, compared part by part); else none.
std::optional<std::filesystem::path> updater_folder_to_remove(const std::filesystem::path& exe_folder,
                                                              const std::filesystem::path& temp_folder);

}  // namespace qor
