// The text of the delayed command interpreter that deletes, after the setup has exited, what
// could not go while it ran: a ping to wait, then del / rmdir per path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qor {

// True when a path may appear in the script: an absolute Windows path below a drive or share
// root, free of the characters cmd.exe reads as line ends, variables or escapes (line feed,
// carriage return, "!", '"', "%", "^"). Components made only of dots and blanks are refused
// too: Windows strips trailing dots and blanks, so "C:\a\.." or "C:\..." names a root.
bool cmd_safe_path(std::u16string_view path);

struct CleanupLists {
  std::vector<std::u16string> files;    // del /f /q
  std::vector<std::u16string> folders;  // rmdir (only when empty)
  std::vector<std::u16string> trees;    // rmdir /s /q
};

// The script: PING.EXE of the system folder, then one command per safe path, files first,
// then folders, then trees, joined by " & ". Unsafe paths are left out.
std::u16string cleanup_script(std::u16string_view system_folder, const CleanupLists& lists);

// "{cmd}" /d /s /c "{script}": with /s the interpreter strips exactly the outer quotes.
std::u16string cleanup_command_line(std::u16string_view cmd_exe, std::u16string_view script);

// folder joined with a file name by one backslash.
std::u16string join_windows_path(std::u16string_view folder, std::u16string_view name);

}  // namespace qor
