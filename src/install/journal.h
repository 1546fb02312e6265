// The install's transaction: the new set staged in ~setup-new is swapped into the install
// folder, replaced files wait in ~setup-old, and two small files in ~setup-new (the journal,
// written before the first move, and the commit marker, written after the last) tell a later
// run whether to finish or undo a swap that was cut short.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "payload/install_names.h"

namespace qor {

// The names (payload/install_names.h, where the index check keeps product files off them):
// kStagingFolder, kOldFolder, the journal kJournalFile, the marker kMarkerFile, and
// kFoldersFile, the folders that the swap brings into being, written just before the journal
// in the same form: undoing the swap removes those folders (when empty) and no other.
inline constexpr std::string_view kMarkerText = "committed";

// A rename that replaces its target; errors 5, 32 and 33 are retried (retry.h).
Status rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to);

// The temporary sibling that write_atomically writes first: the extension replaced by "tmp",
// or ".tmp" appended to a name without one (a leading dot does not start an extension).
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

// Writes bytes to the temporary sibling, flushes it to disk, then renames it over path.
// A failure before the rename leaves the temporary file and path as they were.
Status write_atomically(const std::filesystem::path& path, std::string_view bytes);

// The relative path of every file below root (links included, never entered), sorted part by part.
Result<std::vector<std::filesystem::path>> list_files_under(const std::filesystem::path& root);

// Moves the new set into folder: each name's present entry aside into old, then new\name into
// its place. A staged folder that the install folder lacks, holding exactly the names below it,
// moves in one rename. Undone at once on failure; the first error is returned.
Status swap_in(const std::filesystem::path& folder, const std::filesystem::path& new_set,
               const std::filesystem::path& old_set, const std::vector<std::filesystem::path>& names);

struct SettleOptions {
  // A committed swap whose install was cut short before it removed the files that the new
  // version drops and gave renamed folders their new letter case: both are found from the
  // previous uninstaller in old and done before old goes. The install that has just done them
  // itself turns this off.
  bool tidy_after_commit = true;
};

// Finishes a committed swap or undoes one cut short, then removes old and new.
Status settle_transaction(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                          const std::filesystem::path& old_set, const SettleOptions& options = {});

// The journal's text: a compact JSON array of the names' native text.
std::string journal_text(const std::vector<std::filesystem::path>& names);
// Reads a journal: a JSON array of strings with only whitespace after it. A document cut short
// is an unexpected-end error, anything else that is not such an array an invalid-data error.
Result<std::vector<std::string>> parse_journal(std::string_view bytes);
// A journal entry as a path under the folder: none unless it is made of plain names only
// (no drive, root, stream, "." or ".." part, no empty part, no NUL).
std::optional<std::filesystem::path> journal_entry_path(std::string_view entry);

}  // namespace qor
