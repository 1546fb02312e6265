// The product's settings.json in the user's roaming folder: where it is, and the one key the
// setup writes, "autostartOffered". Every other key belongs to the product and is kept.
#pragma once

#include <filesystem>
#include <optional>

#include "common/error.h"

namespace qor {

// {roaming}\{product identifier}\settings.json; the previous identifier's folder instead while
// only that one exists, as a real folder (not a link or junction).
std::filesystem::path settings_path_in(const std::filesystem::path& roaming);
// Sets "autostartOffered" to true in the file at path, keeping every other key and every
// number's text; a missing file is created. A file that is not a JSON object, or nests deeper
// than 512 levels, is left alone (the latter logged); one already marked is not rewritten.
// Invalid JSON and duplicate keys are errors. The file is replaced through settings.json.tmp,
// flushed to disk first, in one rename.
Status mark_autostart_offered_at(const std::filesystem::path& path);

#ifdef _WIN32
// settings_path_in the user's roaming folder; none when that cannot be resolved.
std::optional<std::filesystem::path> settings_path();
// mark_autostart_offered_at(settings_path()); success with nothing done when there is none.
Status mark_autostart_offered();
#endif

}  // namespace qor
