// Comparing paths the way Windows resolves them.
#pragma once

#include <filesystem>
#include <string>

namespace qor {

// The comparison key of a path: its text lower-cased (Unicode case mapping) with every "/"
// turned into "\". Nothing else is normalised.
std::string path_key(const std::filesystem::path& p);

// True when both paths name the same place: equal keys, or equal keys once both are
// canonicalised through the file system. Any failure to canonicalise gives false.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qor
