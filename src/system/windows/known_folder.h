// Windows' known folders (SHGetKnownFolderPath).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

namespace qor {

std::optional<std::filesystem::path> known_folder(const GUID& id);
// The user's temporary folder: GetTempPath2W where Windows has it, else GetTempPathW.
std::optional<std::filesystem::path> temp_folder();

}  // namespace qor
