// Deleting, after the setup has exited, what cannot go while it runs: a hidden cmd.exe waits
// about three seconds (four pings) and then runs del and rmdir.
#pragma once

#include <filesystem>
#include <vector>

namespace qor {

// Starts the interpreter and returns at once; the caller must exit within about three
// seconds. Paths that fail cmd_safe_path are left out silently. A failed start is logged.
void cleanup_after_exit(const std::vector<std::filesystem::path>& files,
                        const std::vector<std::filesystem::path>& folders,
                        const std::vector<std::filesystem::path>& trees);

// cmd_safe_path for a path (see cleanup_script.h).
bool cmd_safe_path(const std::filesystem::path& path);

// GetSystemDirectoryW, or C:\Windows\System32 when it gives nothing usable.
std::filesystem::path system_folder();

}  // namespace qor
