// Comparing paths the way Windows resolves them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// The comparison key of a path: the key of each of its names (windows_names.h: final dots and
// blanks dropped, upper-cased by the file system's table), every "/" turned into "\". Nothing
// else is normalised: "." and ".." parts and doubled separators stay.
std::string path_key(const std::filesystem::path& p);

// True when both paths name the same place: equal keys, or equal keys once both are
// canonicalised through the file system. Any failure to canonicalise gives false.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);
// The path as the file system resolves it (GetFinalPathNameByHandleW, realpath elsewhere);
// none when it does not exist or cannot be opened.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& p);
// A full path (drive or share) as the Win32 rules resolve it before the file system sees it,
// which is what GetFullPathNameW gives: "/" read as "\", doubled separators as one, "." and
// ".." parts resolved, one final dot dropped from every folder on the way and every final dot
// and blank from the last part ("C:\Игры\QOR." is "C:\Игры\QOR"). Any other path comes back
// unchanged. An install folder goes through this once, before any path is built from it, so
// that the short form and the "\\?\" form of every path below it name the same entry.
std::u16string win32_full_path(std::u16string_view path);
std::filesystem::path win32_full_path_of(const std::filesystem::path& path);
// The form of a path that Windows' file functions take beyond MAX_PATH: "\\?\" before a drive
// path, "\\?\UNC\" in place of a share's "\\". That form is passed to the file system as it
// is, so the path is first resolved here as the Win32 rules would (win32_full_path).
// Paths shorter than 248 characters (what CreateDirectoryW takes without it), relative paths
// and paths already in a "\\?\" or "\\.\" form come back unchanged.
std::u16string extended_length_path(std::u16string_view path);
#ifdef _WIN32
// The path as the file functions take it, however long it is.
std::wstring win32_path(const std::filesystem::path& p);
#endif

// True when `inner` lies below `outer`, compared part by part, and is not `outer` itself.
bool strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace qor
