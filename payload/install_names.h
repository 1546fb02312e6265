// The install folder's namespace as Windows sees it: the names that the setup keeps for itself,
// the paths that Windows cannot hold as written, and index paths that would name one entry.
// The reader and the pack tool refuse the same paths by these rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qor {

// What the setup itself writes into an install folder: its uninstaller and its two transaction
// folders, and into the staging folder, beside the staged files, the journal, the list of the
// folders the swap makes and the commit marker (each first written to a ".tmp" sibling).
inline constexpr std::wstring_view kUninstallerFile = L"uninstall.exe";
inline constexpr std::wstring_view kStagingFolder = L"~setup-new";
inline constexpr std::wstring_view kOldFolder = L"~setup-old";
inline constexpr std::wstring_view kJournalFile = L".qor-transaction.json";
inline constexpr std::wstring_view kMarkerFile = L".qor-committed";
inline constexpr std::wstring_view kFoldersFile = L".qor-folders.json";

// True for an index path whose first part is one of the setup's own names above (or the
// temporary sibling of one) by Windows' name equivalence: in any letter case, with the final
// dots and blanks that Windows drops ("Uninstall.EXE. ", ".QOR-Committed"). The staged files
// share the staging folder with the journal and the marker, so a product file of such a name
// would be overwritten by them, or overwrite them.
bool reserved_in_install_folder(std::string_view path);

// Why Windows cannot hold this index path as written (windows_names.h, for each of its parts),
// as "{part}: {problem}"; empty text when it can.
std::string windows_path_problem(std::string_view path);

// Refuses paths that do not name distinct entries on Windows: two paths with one key (the same
// path twice, "a.txt" and "A.txt", "σ.txt" and "Σ.txt"), a file whose name another path needs as
// a folder ("a" and "A/b"), and a name shaped like a short 8.3 alias beside a long name of the
// same folder that Windows may give it ("LONGFI~1.TXT" and "longfilename.txt"). The error names
// both paths; its kind is invalid data.
Status check_distinct_on_windows(const std::vector<std::string_view>& paths);

}  // namespace qor
