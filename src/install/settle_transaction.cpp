#include "common/file.h"
#include "install/fault_point.h"
#include "install/install_plan.h"
#include "install/journal.h"
#include "install/letter_case.h"
#include "install/presence.h"
#include "uninstall/remove_files.h"

namespace qor {
namespace {

// The whole content of a small file of the transaction, or none when it is not there.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) {
    if (file.error().kind == ErrorKind::NotFound) return std::optional<std::string>();
    return std::move(file).error();
  }
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  std::string bytes(static_cast<size_t>(*size), '\0');
  if (Status s = file->read_exact(bytes.data(), bytes.size()); !s) return std::move(s).error();
  return std::optional<std::string>(std::move(bytes));
}

Error invalid_path() { return Error::own(ErrorKind::Other, "invalid transaction path"); }

// The journal's names as paths under the folder; an entry that is not made of plain names ends
// the settle before anything is deleted.
Result<std::vector<std::filesystem::path>> journal_paths(const std::vector<std::string>& entries) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& entry : entries) {
    std::optional<std::filesystem::path> name = journal_entry_path(entry);
    if (!name) return invalid_path();
    paths.push_back(std::move(*name));
  }
  return paths;
}

// Deletes the files that the swap added (the journal's names). With the list of folders the
// swap made, those go when emptied and no others; a journal written without that list (by an
// older setup) has the emptied parents of each added file removed instead.
Status remove_added(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                    const std::vector<std::filesystem::path>& journal,
                    const std::optional<std::vector<std::filesystem::path>>& created) {
  for (const std::filesystem::path& name : journal) {
    Result<bool> staged = has_entry(new_set / name);
    if (!staged) return std::move(staged).error();
    if (*staged) {
      // Never placed, or put back by the swap's own undo: at most an emptied folder is left.
      Result<bool> placed = has_entry(folder / name);
      if (!placed) return std::move(placed).error();
      if (*placed) continue;
    }
    if (Status s = fault_point("before removing an added file", name); !s) return s;
    if (created) {
      Status s = remove_file_retrying(folder / name);
      if (!s && s.error().kind != ErrorKind::NotFound) return s;
      continue;
    }
    std::vector<RemovalFailure> failures = remove_listed_files(folder, {name});
    if (!failures.empty()) return std::move(failures.front().error);
  }
  if (created) {
    // Innermost first; a folder that is not empty holds something the swap did not add.
    for (auto it = created->rbegin(); it != created->rend(); ++it) (void)remove_made_folder(folder / *it);
  }
  return success();
}

// A folder of the previous set that the swap moved aside may have a new file in its place, and
// a file of the previous set an empty folder that the swap made: those go, so that the entry
// can come back.
Status clear_way(const std::filesystem::path& folder, const std::filesystem::path& relative) {
  std::filesystem::path prefix;
  for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end(); ++part) {
    prefix /= *part;
    Result<Metadata> metadata = metadata_of(folder / prefix);
    if (!metadata) {
      if (metadata.error().kind == ErrorKind::NotFound) return success();
      return std::move(metadata).error();
    }
    if (!metadata->is_folder) return remove_file_retrying(folder / prefix);
  }
  (void)remove_made_folder(folder / relative);
  return success();
}

Status restore_previous(const std::filesystem::path& folder, const std::filesystem::path& old_set) {
  Result<bool> present = has_entry(old_set);
  if (!present) return std::move(present).error();
  if (!*present) return success();
  Result<std::vector<std::filesystem::path>> files = list_files_under(old_set);
  if (!files) return std::move(files).error();
  for (const auto& relative : *files) {
    const std::filesystem::path target = folder / relative;
    if (Status s = clear_way(folder, relative); !s) return s;
    if (Status s = create_folders(target.parent_path()); !s) return s;
    if (Status s = fault_point("before restoring", relative); !s) return s;
    if (Status s = rename_retrying(old_set / relative, target); !s) return s;
  }
  return success();
}

// The journal and the marker go only after old, so that a cut-short clean-up is repeated.
Status clean_up(const std::filesystem::path& new_set, const std::filesystem::path& old_set) {
  if (Status s = fault_point("before removing", old_set); !s) return s;
  if (Status s = remove_tree_retrying(old_set); !s) return s;
  if (Status s = fault_point("before deleting the journal"); !s) return s;
  if (Status s = delete_file(new_set / kJournalFile); !s && s.error().kind != ErrorKind::NotFound) return s;
  if (Status s = fault_point("before removing", new_set); !s) return s;
  return remove_tree_retrying(new_set);
}

Result<std::vector<std::filesystem::path>> read_journal(std::string_view bytes) {
  Result<std::vector<std::string>> parsed = parse_journal(bytes);
  if (!parsed) return std::move(parsed).error();
  return journal_paths(*parsed);
}

// An install cut short between its commit and its removal of the files that the new version
// drops: the previous uninstaller, moved aside into old, still lists them. What cannot be
// removed is logged and stays, as in the install itself. Letter case as the new set spells it.
void tidy_after_commit(const std::filesystem::path& folder, const std::filesystem::path& old_set) {
  Result<std::optional<Payload>> previous = read_payload(old_set / L"uninstall.exe");
  Result<std::optional<Payload>> current = read_payload(folder / L"uninstall.exe");
  remove_stale_files(folder, stale_after_commit(previous, current), previous_set(current));
  if (current && current->has_value()) {
    match_letter_case(folder, respelled_entries(previous_set(previous), previous_set(current)));
  }
}

}  // namespace

Status settle_transaction(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                          const std::filesystem::path& old_set, const SettleOptions& options) {
  Result<std::optional<std::string>> marker = read_if_present(new_set / kMarkerFile);
  if (!marker) return std::move(marker).error();
  if (marker->has_value()) {
    if (**marker != kMarkerText) return Error::own(ErrorKind::Other, "invalid commit marker");
    // Committed: the new set stays.
    if (options.tidy_after_commit) tidy_after_commit(folder, old_set);
    return clean_up(new_set, old_set);
  }

  Result<std::optional<std::string>> journal_bytes = read_if_present(new_set / kJournalFile);
  if (!journal_bytes) return std::move(journal_bytes).error();
  std::vector<std::filesystem::path> journal;
  std::optional<std::vector<std::filesystem::path>> created;
  if (journal_bytes->has_value()) {
    Result<std::vector<std::filesystem::path>> parsed = read_journal(**journal_bytes);
    if (!parsed) return std::move(parsed).error();
    journal = std::move(*parsed);
    // Written before the journal, so it is there whenever a journal of this setup is.
    Result<std::optional<std::string>> folders_bytes = read_if_present(new_set / kFoldersFile);
    if (!folders_bytes) return std::move(folders_bytes).error();
    if (folders_bytes->has_value()) {
      Result<std::vector<std::filesystem::path>> folders = read_journal(**folders_bytes);
      if (!folders) return std::move(folders).error();
      created = std::move(*folders);
    }
  }
  if (Status s = remove_added(folder, new_set, journal, created); !s) return s;
  if (Status s = restore_previous(folder, old_set); !s) return s;
  return clean_up(new_set, old_set);
}

}  // namespace qor
