// Letter case of names on disk. Windows finds a name in any letter case and keeps the case it
// was created with, so a folder renamed only in case by a new release keeps its old spelling
// unless it is renamed on purpose.
#pragma once

#include <filesystem>

#include "common/error.h"

namespace qor {

// The last part of path as the file system spells it; not-found when nothing is there.
Result<std::filesystem::path> name_on_disk(const std::filesystem::path& path);
// Gives the entry at path the last part `spelled`, which differs from it only in letter case.
Status respell(const std::filesystem::path& path, const std::filesystem::path& spelled);

}  // namespace qor
