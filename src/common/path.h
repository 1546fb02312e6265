// Comparing paths the way Windows resolves them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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
// True when `inner` lies below `outer`, compared part by part, and is not `outer` itself.
bool strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace qor
