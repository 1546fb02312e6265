// The folder picker behind the page's folder choice (IFileOpenDialog in folder mode).
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

namespace qor {

// A modal dialog owned by owner; must run on a thread that may own windows. The chosen folder
// comes back unchanged; cancelling or any failure gives none.
std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start, HWND owner);

// Where the dialog opens: start or its nearest ancestor that is an existing folder; when none
// is, the last path reached on the way up (the root).
std::filesystem::path picker_start_folder(const std::filesystem::path& start);

}  // namespace qor
