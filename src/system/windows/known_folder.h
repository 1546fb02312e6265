// Windows' known folders (SHGetKnownFolderPath).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

namespace qor {

std::optional<std::filesystem::path> known_folder(const GUID& id);

}  // namespace qor
