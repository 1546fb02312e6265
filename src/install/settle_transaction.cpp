#include "common/file.h"
#include "install/fault_point.h"
#include "install/journal.h"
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

// Deletes the files that the swap added (the journal's names) and the folders it made for them.
Status remove_added(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                    const std::vector<std::string>& journal) {
  for (const std::string& entry : journal) {
    std::optional<std::filesystem::path> name = journal_entry_path(entry);
    if (!name) return invalid_path();
    Result<bool> staged = has_entry(new_set / *name);
    if (!staged) return std::move(staged).error();
    if (*staged) {
      // Never placed, or put back by the swap's own undo: at most an emptied folder is left.
      Result<bool> placed = has_entry(folder / *name);
      if (!placed) return std::move(placed).error();
      if (*placed) continue;
    }
    if (Status s = fault_point("before removing an added file", *name); !s) return s;
    std::vector<RemovalFailure> failures = remove_listed_files(folder, {*name});
    if (!failures.empty()) return std::move(failures.front().error);
  }
  return success();
}

// A folder of the previous set that the swap moved aside may have a new file in its place:
// that file goes, so that the folder can come back.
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

}  // namespace

Status settle_transaction(const std::filesystem::path& folder, const std::filesystem::path& new_set,
                          const std::filesystem::path& old_set) {
  Result<std::optional<std::string>> marker = read_if_present(new_set / kMarkerFile);
  if (!marker) return std::move(marker).error();
  if (marker->has_value()) {
    if (**marker != kMarkerText) return Error::own(ErrorKind::Other, "invalid commit marker");
    return clean_up(new_set, old_set);  // committed: the new set stays
  }

  Result<std::optional<std::string>> journal_bytes = read_if_present(new_set / kJournalFile);
  if (!journal_bytes) return std::move(journal_bytes).error();
  std::vector<std::string> journal;
  if (journal_bytes->has_value()) {
    Result<std::vector<std::string>> parsed = parse_journal(**journal_bytes);
    if (!parsed) return std::move(parsed).error();
    journal = std::move(*parsed);
  }
  if (Status s = remove_added(folder, new_set, journal); !s) return s;
  if (Status s = restore_previous(folder, old_set); !s) return s;
  return clean_up(new_set, old_set);
}

}  // namespace qor
