// A release that spells a folder or a file in another letter case than the one before it
// ("Models" becomes "models"): Windows finds either spelling, so the swap puts every new file
// in place, but a folder that stays keeps its old spelling. After the commit the install
// renames such entries to the new spelling.
#pragma once

#include <filesystem>
#include <vector>

namespace qor {

// The folders on the way to the names, and the names themselves, that the previous set spells
// in another letter case; parents before what lies in them.
std::vector<std::filesystem::path> respelled_entries(const std::vector<std::filesystem::path>& previous,
                                                     const std::vector<std::filesystem::path>& names);

// Renames each entry under folder whose name on disk differs from the wanted one only in letter
// case. Never fails: a rename that does not go through is logged, and the files stay correct.
void match_letter_case(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& entries);

}  // namespace qor
