// Comparing paths the way Windows resolves them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// The comparison key of a path: its text lower-cased (Unicode case mapping) with every "/"
// turned into "\". Nothing else is normalised.
std::string path_key(const std::filesystem::path& p);

// True when both paths name the same place: equal keys, or equal keys once both are
// canonicalised through the file system. Any failure to canonicalise gives false.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);
// The path as the file system resolves it (GetFinalPathNameByHandleW, realpath elsewhere);
// none when it does not exist or cannot be opened.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& p);
// The form of a path that Windows' file functions take beyond MAX_PATH: "\\?\" before a drive
// path, "\\?\UNC\" in place of a share's "\\". That form is passed to the file system as it
// is, so "/" becomes "\" and empty, "." and ".." parts are resolved here as Windows would.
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
